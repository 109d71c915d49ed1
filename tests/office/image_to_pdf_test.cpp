// Image to PDF: page sizes and placement read back by pdfinfo and `pdfimages -list` (poppler,
// written by nobody here), and the refusals of files that are missing, empty, too large or no
// image.
#include "office/image_to_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "base/fs.h"
#include "base/process.h"
#include "support/build_paths.h"
#include "support/storage_testing.h"

namespace tallow::office {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string fixture(const char* name) {
  return tallow::testing::fixtures_dir().string() + "/imaging/" + name;
}

std::string run(std::vector<std::string> argv) {
  base::ProcessOptions options;
  options.argv = std::move(argv);
  options.inherit_env = true;
  options.timeout = std::chrono::minutes(2);
  const base::ProcessResult r = base::run_process(options);
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  return r.stdout_data;
}

std::string error_of(const ConvertImageToPdfParams& params) {
  try {
    convert_image_to_pdf(params);
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

TEST(ImageToPdf, PagesGrowToHoldTheImageAtThreeHundredPpi) {
  struct Case {
    const char* image;
    const char* orientation;
    const char* page_size;
    const char* page;  // pdfinfo's "Page size:" value
    const char* image_line;  // what `pdfimages -list` reports after the page and number
  };
  const Case cases[] = {
      // 209.98 x 297.01 mm plus margins: larger than A4 both ways.
      {"grey-2480x3508.png", "portrait", "a4", "651.893 x 898.613 pts",
       "image    2480  3508  gray    1   8  image  no"},
      {"blue-600x400.jpg", "portrait", "a5", "419.528 x 595.276 pts",
       "image     600   400  rgb     3   8  image  no"},
      {"blue-600x400.jpg", "landscape", "a5", "595.276 x 419.528 pts",
       "image     600   400  rgb     3   8  image  no"},
      // Unknown sizes and other casings mean upright A4.
      {"blue-600x400.jpg", "Landscape", "A4", "595.276 x 841.89 pts",
       "image     600   400  rgb     3   8  image  no"},
      {"blue-600x400.jpg", "portrait", "legal", "595.276 x 841.89 pts",
       "image     600   400  rgb     3   8  image  no"},
      {"blue-600x400.jpg", "landscape", "letter", "790.866 x 612.284 pts",
       "image     600   400  rgb     3   8  image  no"},
      {"green-alpha-4x2.png", "portrait", "a3", "841.89 x 1190.55 pts",
       "image       4     2  rgb     3   8  image  no"},
  };
  const base::TempDir tmp = base::TempDir::create("image-pdf-");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.orientation + " " + c.page_size);
    const std::vector<std::uint8_t> pdf =
        convert_image_to_pdf({fixture(c.image), c.orientation, c.page_size});
    const fs::path out = tmp.path() / "out.pdf";
    testing::write_file(out, std::string(pdf.begin(), pdf.end()));
    const std::string info = run({"pdfinfo", out.string()});
    EXPECT_THAT(info, HasSubstr("Title:           image-to-pdf"));
    EXPECT_THAT(info, HasSubstr("Pages:           1"));
    EXPECT_THAT(info, HasSubstr("Page size:       " + std::string(c.page)));
    const std::string images = run({"pdfimages", "-list", out.string()});
    EXPECT_THAT(images, HasSubstr(c.image_line));
    // x-ppi and y-ppi of the first image: 300 (poppler rounds to whole dots).
    EXPECT_TRUE(std::regex_search(images, std::regex(R"(image  no[^\n]*\s300\s+300\s)")))
        << images;
  }
}

TEST(ImageToPdf, AnAlphaChannelBecomesASoftMask) {
  const std::vector<std::uint8_t> pdf =
      convert_image_to_pdf({fixture("green-alpha-4x2.png"), "portrait", "a4"});
  const base::TempDir tmp = base::TempDir::create("image-pdf-");
  testing::write_file(tmp.path() / "a.pdf", std::string(pdf.begin(), pdf.end()));
  EXPECT_THAT(run({"pdfimages", "-list", (tmp.path() / "a.pdf").string()}),
              HasSubstr("smask       4     2  gray    1   8"));
}

TEST(ImageToPdf, RefusesFilesItCannotUse) {
  const base::TempDir tmp = base::TempDir::create("image-pdf-");
  const fs::path empty = tmp.path() / "empty.png";
  const fs::path text = tmp.path() / "text.png";
  const fs::path huge = tmp.path() / "huge.png";
  const fs::path limit = tmp.path() / "limit.png";
  testing::write_file(empty, "");
  testing::write_file(text, "not an image at all");
  // Sparse files: sizes without the disk.
  for (const auto& [path, size] : {std::pair{huge, kMaxImageFileBytes + 1},
                                   std::pair{limit, kMaxImageFileBytes}}) {
    testing::write_file(path, "");
    fs::resize_file(path, size);
  }
  const std::string missing = (tmp.path() / "none.png").string();
  EXPECT_EQ(error_of({missing}),
            "获取图片文件信息失败: " + missing + " (No such file or directory (os error 2))");
  EXPECT_EQ(error_of({empty.string()}), "图片字节为空");
  EXPECT_EQ(error_of({huge.string()}),
            "图片文件过大(200MB),超过上限 200MB。请压缩图片或减小分辨率后再转 PDF。");
  // Exactly the limit is read: it fails only at decoding.
  EXPECT_THAT(error_of({limit.string()}), ::testing::StartsWith("图片解码失败(RawImage): "));
  EXPECT_THAT(error_of({text.string()}), ::testing::StartsWith("图片解码失败(RawImage): "));
}

}  // namespace
}  // namespace tallow::office
