#pragma once
// Decodes image files (PNG, JPEG, GIF, WebP, TIFF, HEIF and the other formats libvips reads,
// recognised from the content) into 8-bit pixels. Every decoder of untrusted images goes through
// here, so each one is held to the same pixel cap, checked from the header before any pixel is
// decoded.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallow::imaging {

// A failure to read or decode an image. The text is the decoder's, in English, or
// "image too large: {w}x{h} pixels".
class ImageError : public Error {
 public:
  using Error::Error;
};

// Images with more pixels than this are refused before decoding.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

// The samples of one pixel, 8 bits each, in this order.
enum class PixelLayout { Gray = 1, GrayAlpha = 2, Rgb = 3, Rgba = 4 };

// What the decoded samples hold.
enum class PixelForm {
  // Grey stays grey, colour (CMYK, Lab, 16-bit and float included) becomes sRGB, alpha is kept.
  AsStored,
  // One luminance sample per pixel, any alpha flattened onto black.
  Luminance,
};

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bands = 0;  // as stored: 1 grey, 3 RGB, 4 CMYK or RGB with alpha, …
  std::string loader;       // libvips's loader name, e.g. "pngload_buffer", "tiffload_buffer"
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  std::string pixels;  // rows top to bottom, no padding: width * height * samples bytes

  std::uint32_t samples() const noexcept { return static_cast<std::uint32_t>(layout); }
};

// Reads the header only (nothing is decoded). Throws ImageError for bytes no loader knows or a
// damaged header.
ImageHeader read_image_header(std::string_view bytes);

// Decodes the first image of `bytes` into 8-bit samples of the form asked for. Throws ImageError
// "image too large: {w}x{h} pixels" past kMaxImagePixels, or the decoder's text (a truncated file
// included).
DecodedImage decode_image(std::string_view bytes, PixelForm form = PixelForm::AsStored);

// The same for the file at `path`, read as it is decoded (the name is only opened, never parsed
// for loader options). Throws ImageError as above, and with the decoder's text when the file
// cannot be opened.
DecodedImage decode_image_file(const std::filesystem::path& path,
                               PixelForm form = PixelForm::AsStored);

}  // namespace tallow::imaging
