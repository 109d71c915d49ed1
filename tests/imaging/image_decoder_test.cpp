// Images written by ffmpeg (tests/fixtures/generate/imaging.sh) decode to the pixels it wrote;
// the pixel cap holds before decoding.
#include "imaging/image_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "base/fs.h"

namespace tallow::imaging {
namespace {

std::string fixture(const std::string& name) {
  return base::read_file(std::string(TM_FIXTURES_DIR) + "/imaging/" + name);
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_chunk(std::string& png, const std::string& type_and_data) {
  put_be32(png, static_cast<std::uint32_t>(type_and_data.size() - 4));
  png += type_and_data;
  put_be32(png, static_cast<std::uint32_t>(crc32(
                    0, reinterpret_cast<const Bytef*>(type_and_data.data()), type_and_data.size())));
}

// A PNG whose header claims `width` x `height` 1-bit grey pixels and whose data holds one row.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string header = "IHDR";
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, filter, no interlace
  const std::string row((width + 7) / 8 + 1, '\0');
  std::string packed(compressBound(row.size()), '\0');
  uLongf packed_size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(row.data()), row.size());
  packed.resize(packed_size);
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, header);
  put_chunk(png, "IDAT" + packed);
  put_chunk(png, "IEND");
  return png;
}

TEST(ImageDecoder, DecodesToEightBitPixelsKeepingGreyAndAlpha) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    PixelLayout layout;
    std::string first_pixel;
    int tolerance;  // lossy formats come back near, not exact
  };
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
    const ImageHeader header = read_image_header(bytes);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);

    const DecodedImage image = decode_image(bytes);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_EQ(image.layout, c.layout);
    ASSERT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * image.samples());
    for (std::size_t i = 0; i < c.first_pixel.size(); ++i) {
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
  for (const Case& c : {Case{20'000, 20'000, "image too large: 20000x20000 pixels"},
                        Case{10'001, 10'000, "image too large: 10001x10000 pixels"}}) {
    try {
      decode_image(png_header_only(c.width, c.height));
      FAIL() << c.text;
    } catch (const ImageError& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    EXPECT_EQ(read_image_header(png_header_only(c.width, c.height)).width, c.width);
  }
}

TEST(ImageDecoder, RefusesWhatIsNoImage) {
  for (const std::string& bytes : {std::string(), std::string("just some text, named .png"),
                                  fixture("red-6x4.png").substr(0, 20)}) {
    EXPECT_THROW(decode_image(bytes), ImageError) << bytes;
  }
}

}  // namespace
}  // namespace tallow::imaging
