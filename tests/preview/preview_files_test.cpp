// TIFF previews (libvips, then the libtiff fallback for YCbCr) from files raw2tiff wrote, and PDF
// thumbnails from the office tool or pdftoppm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "preview/preview_pdf.h"
#include "preview/preview_tiff.h"
#include "support/external_tools.h"
#include "support/fake_office_tool.h"
#include "support/pdf_builder.h"
#include "support/storage_testing.h"

namespace tallow::preview {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::run_tool;

// Drops the messages, for the tests that check results and not the log.
const PreviewLog kQuiet = [](LogLevel, std::string_view) {};

// Gives the message of an Error so that tests can compare it as text. If nothing is thrown the
// placeholder makes the comparison fail visibly, and an exception of another type passes through
// and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// The samples are kept as raw bytes with the bands interleaved, so `format` is needed to tell how
// many bytes a sample takes.
struct DecodedPng {
  int width = 0, height = 0, bands = 0;
  VipsBandFormat format = VIPS_FORMAT_NOTSET;
  std::vector<std::uint8_t> bytes;
};

// Reads the PNG back through libvips, so size, bands and sample format are those of the written
// file. The null argument ends the option list of the variadic call.
DecodedPng decode(const std::string& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) throw std::runtime_error(vips_error_buffer());
  DecodedPng out{image->Xsize, image->Ysize, image->Bands, image->BandFmt, {}};
  std::size_t size = 0;
  void* data = vips_image_write_to_memory(image, &size);
  // The samples are copied before the buffer goes: libvips hands over memory that the caller must
  // release with g_free, and the image holds a reference of its own to drop.
  out.bytes.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  g_free(data);
  g_object_unref(image);
  return out;
}

struct TiffPreviews : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("tiff-preview-");
  // Raw pixels have no header, so the options must state width, height, bands and sample type in
  // agreement with `pixels`. The raw file's name is the same on every call; the TIFF gets `name`.
  fs::path raw2tiff(const std::string& name, const std::string& pixels, std::vector<std::string> options) {
    testing::write_file(tmp.path() / "pixels.raw", pixels);
    std::vector<std::string> argv = {"raw2tiff"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((tmp.path() / "pixels.raw").string());
    argv.push_back((tmp.path() / name).string());
    run_tool(argv);
    return tmp.path() / name;
  }
  // Workspace "ws" and id "r1" decide the cache path, workspaces/ws/_preview_cache/r1.png under
  // the temporary folder. With the id fixed, two TIFFs in one test would share that file.
  ConversionSource source(const fs::path& file) { return {file, tmp.path(), "ws", "r1"}; }
};

TEST_F(TiffPreviews, YCbCrPixelsBecomeRgb) {
  // Interleaved triples without chroma subsampling, which libvips refuses to read.
  const fs::path tif = raw2tiff("scan.tif", std::string("\x4c\x55\xff", 3),
                                {"-w", "1", "-l", "1", "-b", "3", "-p", "ycbcr", "-c", "none"});
  // Tag 530 is the chroma subsampling, which TIFF takes as 2 by 2 when it is absent. Setting it to
  // 1 by 1 matches the full triples written above.
  run_tool({"tiffset", "-s", "530", "1", "1", tif.string()});
  const std::string png = generate_tiff_preview_png(source(tif), kQuiet);
  EXPECT_EQ(png, (tmp.path() / "workspaces/ws/_preview_cache/r1.png").string());
  const DecodedPng d = decode(png);
  ASSERT_EQ(d.width, 1);
  ASSERT_EQ(d.bands, 3);
  // The pixel is Y 76, Cb 85, Cr 255. Red is 76 + 1.402 × 127, about 254; green comes out near 0;
  // blue is 76 - 1.772 × 43, just below zero, and is held at 0.
  EXPECT_EQ(d.bytes, (std::vector<std::uint8_t>{254, 0, 0}));

  // Unchanged TIFF: the same PNG, not decoded again.
  const auto made = fs::last_write_time(png);
  EXPECT_EQ(generate_tiff_preview_png(source(tif), kQuiet), png);
  // The same path alone would not show reuse; the unchanged write time does.
  EXPECT_EQ(fs::last_write_time(png), made);
}

TEST_F(TiffPreviews, SixteenBitGreyStaysSixteenBit) {
  std::string pixels;
  // Samples are written low byte first, so 1000 becomes E8 03. Four of them fill the 2 by 2 image
  // with eight bytes.
  for (std::uint16_t v : {0, 1000, 65535, 300}) pixels += {char(v & 0xFF), char(v >> 8)};
  const fs::path tif =
      raw2tiff("grey.tif", pixels, {"-w", "2", "-l", "2", "-b", "1", "-d", "short", "-p", "minisblack"});
  const DecodedPng d = decode(generate_tiff_preview_png(source(tif), kQuiet));
  EXPECT_EQ(d.bands, 1);
  // An 8-bit PNG would also have one band, so the sample format is what shows that the depth was
  // kept.
  EXPECT_EQ(d.format, VIPS_FORMAT_USHORT);
}

TEST_F(TiffPreviews, NotATiff) {
  testing::write_file(tmp.path() / "fake.tif", "this is plain text, not an image");
  const std::string error =
      error_of([&] { generate_tiff_preview_png(source(tmp.path() / "fake.tif"), kQuiet); });
  // Both attempts have failed by now, and the message must carry the first decoder's error
  // followed by the fallback's.
  EXPECT_THAT(error, StartsWith("TIFF 解码失败: "));
  EXPECT_THAT(error, HasSubstr("; YCbCr 兜底失败: 初始化 TIFF 解码器失败: "));
  EXPECT_FALSE(fs::exists(tmp.path() / "workspaces/ws/_preview_cache/r1.png"));
}

// The converters are called directly on tiny images. Neutral chroma of 128 leaves grey as it is,
// and a grey sample is repeated three times. wrap_rgb8_samples drops a surplus sample but refuses
// too few: 2 by 1 needs six and gets three. The other two name the length they expected, 2 × 2 = 4
// and 1 × 2 × 3 = 6.
TEST(TiffFallback, Conversions) {
  EXPECT_EQ(convert_ycbcr8_to_rgb(1, 1, {76, 85, 255}).pixels, (std::vector<std::uint8_t>{254, 0, 0}));
  EXPECT_EQ(convert_ycbcr8_to_rgb(1, 1, {128, 128, 128}).pixels,
            (std::vector<std::uint8_t>{128, 128, 128}));
  EXPECT_EQ(convert_gray8_to_rgb(2, 1, {7, 9}).pixels, (std::vector<std::uint8_t>{7, 7, 7, 9, 9, 9}));
  EXPECT_EQ(wrap_rgb8_samples(1, 1, {1, 2, 3, 4}).pixels, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(error_of([] { convert_gray8_to_rgb(2, 2, {1, 2, 3}); }),
            "Gray8 像素长度不匹配: got 3, expected 4");
  EXPECT_EQ(error_of([] { convert_ycbcr8_to_rgb(1, 2, {1, 2, 3}); }),
            "YCbCr8 像素长度不匹配: got 3, expected 6");
  EXPECT_EQ(error_of([] { wrap_rgb8_samples(2, 1, {1, 2, 3}); }), "构造 RGB 预览图失败: 2x1");
}

// ---- PDF thumbnails ----

std::string one_page_pdf() {
  // The references such as "2 0 R" rely on the order of this list, so an object added in the
  // middle would need them renumbered. The page is blank and 200 by 100 points.
  return testing::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
                            "/Root 1 0 R");
}

TEST(PdfThumbnails, RenderedFromPageOne) {
  base::TempDir tmp = base::TempDir::create("pdf-thumb-");
  // The quote and the capital extension are deliberate parts of the input: neither may keep the
  // file from being rendered as a PDF.
  testing::write_file(tmp.path() / "O'Neil.PDF", one_page_pdf());
  const OfficePreviewEnv no_tool{std::nullopt, kQuiet};
  const ConversionSource pdf{tmp.path() / "O'Neil.PDF", tmp.path(), "ws", "r1"};
  const std::string thumb = generate_pdf_thumbnail(pdf, no_tool);
  EXPECT_EQ(thumb, (tmp.path() / "workspaces/ws/_preview_cache/r1.pdf.thumb.png").string());
  const DecodedPng d = decode(thumb);
  // The longer side is scaled to 512, a factor of 2.56, and the 100 points of height become 256.
  EXPECT_EQ(d.width, 512);
  EXPECT_EQ(d.height, 256);
  EXPECT_EQ(lookup_pdf_thumbnail_cache(pdf.stored_file, tmp.path(), "ws", "r1"), thumb);

  testing::write_file(tmp.path() / "broken.pdf", "no pdf at all");
  EXPECT_THAT(error_of([&] {
                generate_pdf_thumbnail({tmp.path() / "broken.pdf", tmp.path(), "ws", "r2"}, no_tool);
              }),
              StartsWith("Shell 缩略图提取失败: "));
  // A document without a PDF preview has nothing to render.
  testing::write_file(tmp.path() / "a.docx", "doc");
  EXPECT_EQ(error_of([&] {
              generate_pdf_thumbnail({tmp.path() / "a.docx", tmp.path(), "ws", "r3"}, no_tool);
            }),
            "Shell 缩略图提取失败: 没有可用的 PDF 预览");
  // With a PDF preview in the cache under the same id, the call that just failed now succeeds, so
  // the earlier failure must not be remembered.
  testing::write_file(tmp.path() / "workspaces/ws/_preview_cache/r3.preview.pdf", one_page_pdf());
  EXPECT_NO_THROW(generate_pdf_thumbnail({tmp.path() / "a.docx", tmp.path(), "ws", "r3"}, no_tool));
}

// The renderer draws first, outside the conversion lock; the office tool's screenshot stands in
// when it cannot, and the renderer's error is the answer when neither can.
TEST(PdfThumbnails, FromTheRendererFirstAndTheOfficeToolWhenItFails) {
  base::TempDir tmp = base::TempDir::create("pdf-thumb-tool-");
  testing::FakeOfficeTool tool;
  tool.plan(R"({"replies":{"view screenshot":{"out":true}}})");
  testing::write_file(tmp.path() / "a.pdf", one_page_pdf());
  testing::write_file(tmp.path() / "a.docx", "doc");
  std::vector<std::string> notes;
  const OfficePreviewEnv env{tool.tool(), [&](LogLevel, std::string_view t) {
                               // Keeps the fixed head of a message and cuts the path or error
                               // after the first ": ". A message without that separator is kept
                               // whole.
                               notes.emplace_back(t.substr(0, t.find(": ")));
                             }};
  const std::string drawn = generate_pdf_thumbnail({tmp.path() / "a.pdf", tmp.path(), "ws", "r1"}, env);
  EXPECT_EQ(decode(drawn).width, 512);
  EXPECT_THAT(notes, ::testing::ElementsAre("PDF→PNG 缩略图已生成(Shell IShellItemImageFactory)"));

  notes.clear();
  const std::string by_tool =
      generate_pdf_thumbnail({tmp.path() / "a.docx", tmp.path(), "ws", "r2"}, env);
  // A document without a PDF preview leaves the renderer nothing to draw, so the tool's bytes are
  // the result. They are compared as text because they do not form a PNG.
  EXPECT_EQ(testing::read_file(by_tool), "rendered");
  EXPECT_THAT(notes, ::testing::ElementsAre("PDF 缩略图渲染失败,尝试 ploverkit",
                                            "PDF→PNG 缩略图已生成(ploverkit)"));

  // Now the tool fails as well. A new id is used, so the thumbnail cached for r2 cannot answer the
  // request.
  tool.plan(R"({"replies":{"view screenshot":{"exit":4}}})");
  EXPECT_EQ(error_of([&] {
              generate_pdf_thumbnail({tmp.path() / "a.docx", tmp.path(), "ws", "r3"}, env);
            }),
            "Shell 缩略图提取失败: 没有可用的 PDF 预览");
}

}  // namespace
}  // namespace tallow::preview
