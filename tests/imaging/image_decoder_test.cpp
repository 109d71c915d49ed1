// Images written by ffmpeg (tests/fixtures/generate/imaging.sh) decode to the pixels it wrote;
// the pixel cap holds before decoding.
#include "imaging/image_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "support/build_paths.h"
#include "support/png_header.h"

namespace tallow::imaging {
namespace {

using testing::png_header_only;

std::string fixture(const std::string& name) {
  return base::read_file(tallow::testing::fixtures_dir().string() + "/imaging/" + name);
}

TEST(ImageDecoder, DecodesToEightBitPixelsKeepingGreyAndAlpha) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    PixelLayout layout;
    std::string first_pixel;
    int tolerance;  // lossy formats come back near, not exact
  };
  // Pixel strings with zero bytes are given an explicit length, since building them from a plain
  // literal would stop at the first zero. The 16-bit grey 0x8014 is expected as its high byte,
  // 0x80.
  const Case cases[] = {
      {"red-6x4.png", 6, 4, PixelLayout::Rgb, std::string("\xFD\x00\x00", 3), 0},  // as ffmpeg wrote it
      {"green-alpha-4x2.png", 4, 2, PixelLayout::Rgba, std::string("\x00\xFE\x00\x80", 4), 0},
      {"grey16-6x2.png", 6, 2, PixelLayout::Gray, "\x80", 0},  // 0x8014 in 16 bits
      {"white-grey-8x8.png", 8, 8, PixelLayout::Gray, "\xFF", 0},
      {"blue-600x400.jpg", 600, 400, PixelLayout::Rgb, std::string("\x00\x00\xFF", 3), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture(c.file);
    // The header is read on its own first, and its size must agree with what the full decode
    // reports.
    const ImageHeader header = read_image_header(bytes);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);

    const DecodedImage image = decode_image(bytes);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_EQ(image.layout, c.layout);
    // Pixels are packed without row padding: 6 x 4 RGB is 6 * 4 * 3 = 72 bytes. This is an ASSERT
    // because the indexing below would run past a shorter buffer.
    ASSERT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * image.samples());
    for (std::size_t i = 0; i < c.first_pixel.size(); ++i) {
      // `char` may be signed, which would turn 0xFD into -3; going through `unsigned char` gives
      // 253 and a meaningful difference.
      const int got = static_cast<unsigned char>(image.pixels[i]);
      const int want = static_cast<unsigned char>(c.first_pixel[i]);
      EXPECT_LE(std::abs(got - want), c.tolerance) << "sample " << i;
    }
    // Every pixel of these one-colour images equals the first.
    const std::string last = image.pixels.substr(image.pixels.size() - image.samples());
    EXPECT_EQ(last, image.pixels.substr(0, image.samples()));
  }
}

TEST(ImageDecoder, RefusesImagesPastThePixelCapFromTheHeader) {
  // 10,000 x 10,000 is exactly the cap: it gets past the check and fails only for lack of data.
  const std::string at_cap = png_header_only(10'000, 10'000);
  // 10,000 * 10,000 is 100,000,000 pixels. An error is expected here, but it must not be the size
  // error.
  try {
    decode_image(at_cap);
    FAIL() << "an image without pixel data decoded";
  } catch (const ImageError& e) {
    EXPECT_EQ(std::string(e.what()).find("too large"), std::string::npos) << e.what();
  }
  struct Case {
    std::uint32_t width, height;
    const char* text;
  };
  // The second case is a single column too wide: 10,001 * 10,000 is 10,000 pixels over the cap,
  // which pins the limit exactly.
  for (const Case& c : {Case{20'000, 20'000, "image too large: 20000x20000 pixels"},
                        Case{10'001, 10'000, "image too large: 10001x10000 pixels"}}) {
    try {
      decode_image(png_header_only(c.width, c.height));
      FAIL() << c.text;
    } catch (const ImageError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    // The cap belongs to decoding; reading the header of an oversized image still works and
    // reports its real width.
    EXPECT_EQ(read_image_header(png_header_only(c.width, c.height)).width, c.width);
  }
}

TEST(ImageDecoder, LuminanceFlattensColourAndAlpha) {
  struct Case {
    const char* file;
    int luminance;  // libvips's B_W of the colour, alpha applied over black
  };
  for (const Case& c : {Case{"red-6x4.png", 122}, Case{"green-alpha-4x2.png", 110},
                        Case{"white-grey-8x8.png", 255}, Case{"grey16-6x2.png", 128}}) {
    SCOPED_TRACE(c.file);
    // Asking for luminance gives one grey sample per pixel whatever the source layout, hence a
    // buffer of width * height bytes.
    const DecodedImage image = decode_image(fixture(c.file), PixelForm::Luminance);
    ASSERT_EQ(image.layout, PixelLayout::Gray);
    ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height);
    EXPECT_NEAR(static_cast<unsigned char>(image.pixels[0]), c.luminance, 2);
    // Looks for a byte that differs from the first; finding none means the whole image has one
    // value.
    EXPECT_EQ(image.pixels.find_first_not_of(image.pixels[0]), std::string::npos);
  }
}

TEST(ImageDecoder, FilesAreReadByTheirNameAlone) {
  const base::TempDir tmp = base::TempDir::create("image-file-");
  // libvips's own file opener would read the brackets as loader options.
  const auto odd_name = tmp.path() / "scan [page=2]";
  // The name has no image extension either, so the format has to be recognised from the bytes.
  base::write_file_atomic(odd_name, fixture("red-6x4.png"));
  const DecodedImage from_file = decode_image_file(odd_name);
  const DecodedImage from_bytes = decode_image(fixture("red-6x4.png"));
  EXPECT_EQ(from_file.layout, from_bytes.layout);
  EXPECT_EQ(from_file.pixels, from_bytes.pixels);

  const auto huge = tmp.path() / "huge.png";
  // The cap holds on the file path and for luminance too, with the same text as for bytes in
  // memory.
  base::write_file_atomic(huge, png_header_only(20'000, 20'000));
  try {
    decode_image_file(huge, PixelForm::Luminance);
    FAIL() << "past the cap";
  } catch (const ImageError& e) {
    EXPECT_EQ(e.text(), "image too large: 20000x20000 pixels");
  }
  // A file that cannot be read surfaces as the same error type as one that cannot be decoded, so
  // callers need one handler.
  EXPECT_THROW(decode_image_file(tmp.path() / "missing.png"), ImageError);
  // 600 bytes are the start of a JPEG without the rest of its data. It has to fail rather than
  // come back as a partly filled picture.
  base::write_file_atomic(tmp.path() / "cut.png", fixture("blue-600x400.jpg").substr(0, 600));
  EXPECT_THROW(decode_image_file(tmp.path() / "cut.png"), ImageError);
}

TEST(ImageDecoder, RefusesWhatIsNoImage) {
  // Empty input, plain text and a PNG cut after 20 bytes. Those 20 bytes hold the signature, the
  // first chunk's length and type and the width, but not the height.
  for (const std::string& bytes : {std::string(), std::string("just some text, named .png"),
                                  fixture("red-6x4.png").substr(0, 20)}) {
    EXPECT_THROW(decode_image(bytes), ImageError) << bytes;
  }
}

}  // namespace
}  // namespace tallow::imaging
