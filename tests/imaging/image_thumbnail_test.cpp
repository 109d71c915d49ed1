// Card thumbnails of the decoder's fixtures: fitted into the box and never enlarged, upright by
// their EXIF orientation, JPEG unless there is alpha; damaged files and decompression bombs fail
// with an ImageError, the bombs before any pixel is decoded.
#include "imaging/image_thumbnail.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "support/build_paths.h"
#include "support/external_tools.h"
#include "support/png_header.h"

namespace tallow::imaging {
namespace {

namespace fs = std::filesystem;

// Within 400 × 400 pixels, proportions kept.
constexpr ThumbnailFit kWithin400{400, 400, 400};
using testing::png_header_only;

std::string fixture(const std::string& name) {
  return base::read_file(tallow::testing::fixtures_dir().string() + "/imaging/" + name);
}

struct Thumbnails : ::testing::Test {
  const base::TempDir tmp = base::TempDir::create("thumbnail-");
  fs::path write(const std::string& name, const std::string& bytes) {
    base::write_file_atomic(tmp.path() / name, bytes);
    return tmp.path() / name;
  }
  std::string error_of(const fs::path& file) {
    try {
      make_thumbnail(file, kWithin400);
    } catch (const ImageError& e) {
      return e.text();
    }
    return "(no error)";
  }
};

TEST_F(Thumbnails, FitTheBoxUprightAndAreNeverEnlarged) {
  // exiftool writes the orientation of a camera held upright: the stored 600 x 400 is 400 x 600.
  const fs::path turned = write("turned.jpg", fixture("blue-600x400.jpg"));
  testing::run_tool({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", turned.string()});
  struct Case {
    fs::path file;
    std::uint32_t width, height;
    ThumbnailFormat format;
    const char* loader;  // of the thumbnail's own bytes
  };
  const Case cases[] = {
      {write("wide.jpg", fixture("blue-600x400.jpg")), 400, 267, ThumbnailFormat::Jpeg,
       "jpegload_buffer"},
      {write("tall.png", fixture("grey-2480x3508.png")), 283, 400, ThumbnailFormat::Jpeg,
       "jpegload_buffer"},
      {turned, 267, 400, ThumbnailFormat::Jpeg, "jpegload_buffer"},
      {write("alpha.png", fixture("green-alpha-4x2.png")), 4, 2, ThumbnailFormat::Png,
       "pngload_buffer"},
      // A name libvips's own opener would read as loader options.
      {write("small [page=2].png", fixture("red-6x4.png")), 6, 4, ThumbnailFormat::Jpeg,
       "jpegload_buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const Thumbnail thumb = make_thumbnail(c.file, kWithin400);
    EXPECT_EQ(thumb.width, c.width);
    EXPECT_EQ(thumb.height, c.height);
    EXPECT_EQ(thumb.format, c.format);
    const ImageHeader written = read_image_header(thumb.bytes);
    EXPECT_EQ(written.width, c.width);
    EXPECT_EQ(written.height, c.height);
    EXPECT_EQ(written.loader, c.loader);
  }
}

// A card's thumbnail: the side its box binds is fitted to the box, the other follows the
// picture's proportions up to the longest side allowed.
TEST_F(Thumbnails, CoverTheirBoxUprightUpToTheLongestSide) {
  const fs::path turned = write("turned.jpg", fixture("blue-600x400.jpg"));
  testing::run_tool({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", turned.string()});
  const fs::path wide = write("wide.jpg", fixture("blue-600x400.jpg"));
  const fs::path tall = write("tall.png", fixture("grey-2480x3508.png"));
  struct Case {
    const char* what;
    fs::path file;
    ThumbnailFit fit;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"wide: the box's height binds", wide, {208, 184, 400}, 276, 184},
      {"tall: the box's width binds", tall, {208, 184, 400}, 208, 294},
      {"turned upright before its sides are taken", turned, {208, 184, 400}, 208, 312},
      {"the longest side caps the other", tall, {208, 184, 250}, 177, 250},
      {"a box wider than the longest side", wide, {500, 100, 400}, 400, 267},
      {"never enlarged", write("small.png", fixture("red-6x4.png")), {208, 184, 400}, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Thumbnail thumb = make_thumbnail(c.file, c.fit);
    EXPECT_EQ(thumb.width, c.width);
    EXPECT_EQ(thumb.height, c.height);
    const ImageHeader written = read_image_header(thumb.bytes);
    EXPECT_EQ(written.width, c.width);
    EXPECT_EQ(written.height, c.height);
  }
}

TEST_F(Thumbnails, DamagedFilesAndDecompressionBombsFail) {
  // A JPEG whose frame header claims 60,000 x 60,000: decoded at an eighth it would still be
  // 7,500 x 7,500 pixels.
  std::string jpeg_bomb = fixture("blue-600x400.jpg");
  const std::size_t frame = jpeg_bomb.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  for (std::size_t at : {frame + 5, frame + 7}) jpeg_bomb.replace(at, 2, "\xEA\x60");
  struct Case {
    fs::path file;
    const char* text;  // empty: the decoder's own text
  };
  const Case cases[] = {
      {write("bomb.png", png_header_only(20'000, 20'000)), "image too large: 20000x20000 pixels"},
      {write("bomb.jpg", jpeg_bomb), "image too large: 60000x60000 pixels"},
      // At the cap it gets past the check and fails for lack of data.
      {write("at-cap.png", png_header_only(10'000, 10'000)), ""},
      {write("cut.jpg", fixture("blue-600x400.jpg").substr(0, 600)), ""},
      {write("text.jpg", "just some text, named .jpg"), ""},
      {write("empty.png", ""), ""},
      {tmp.path() / "missing.jpg", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    const std::string error = error_of(c.file);
    EXPECT_NE(error, "(no error)");
    if (*c.text != '\0') {
      EXPECT_EQ(error, c.text);
    } else {
      EXPECT_EQ(error.find("too large"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace tallow::imaging
