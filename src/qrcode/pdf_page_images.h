#pragma once
// The raster images a PDF's pages name in their own resources, as encoded image files (JPEG data
// passed through, Flate pixel data re-encoded as PNG), for the barcode scan of a PDF. Nothing is
// rendered and no content stream is interpreted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QPDF;

namespace tallow::qrcode {

struct PdfPageImage {
  std::uint32_t page_number = 0;  // the first page is 1
  std::string bytes;              // a JPEG or PNG file
};

// Flate image data is inflated to no more than Width × Height × bytes per pixel plus one filter
// byte per row, and an image that would need more than this is skipped.
inline constexpr std::uint64_t kMaxInflatedImageBytes = 256u << 20;

// Pages in order; within a page, the XObject entries of its own Resources (inherited ones are not
// consulted) in ascending name order, indirect image streams only. An image that breaks any rule
// is skipped silently. Never fails.
std::vector<PdfPageImage> collect_pdf_page_images(QPDF& pdf);

// "jpg" for bytes starting FF D8, "png" for 89 50 4E 47, else "bin".
std::string image_file_extension(std::string_view bytes);

// Raw 8-bit pixels (1, 3 or 4 channels: grey, RGB, RGBA), rows top to bottom, as a PNG file.
// Throws Error on an encoder failure.
std::string encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                       int channels);

}  // namespace tallow::qrcode
