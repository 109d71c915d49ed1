#pragma once
// TIFF images previewed as a PNG copy in the workspace's preview cache ("{resource id}.png"):
// decoded by libvips, and when that fails by a narrow libtiff fallback for 8-bit grey, RGB and
// YCbCr layouts. The TIFF itself is never offered in its place.
#include <cstdint>
#include <string>
#include <vector>

#include "preview/preview_cache.h"

namespace tallow::preview {

// Decoded images are refused past this many pixels, from the header, before any decoding.
inline constexpr std::uint64_t kMaxDecodedPixels = 100'000'000;

// The PNG's path text, reused while fresh. Takes no lock. Throws Error
// "创建预览缓存目录失败: {system text}", "TIFF 解码失败: {decoder text}; YCbCr 兜底失败: {fallback
// text}" or "PNG 编码写入失败: {encoder text}"; nothing is cached on failure.
std::string generate_tiff_preview_png(const ConversionSource& source, const PreviewLog& log);
// The same, logging to the standard error stream.
std::string generate_tiff_preview_png(const ConversionSource& source);

// An 8-bit RGB image: width × height pixels, three bytes each, rows top to bottom.
struct Rgb8Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The fallback's conversions. Throw Error "Gray8 像素长度不匹配: got {n}, expected {w×h}",
// "图像通道缓冲过大: {w}x{h}x3", "YCbCr8 像素长度不匹配: got {n}, expected {w×h×3}",
// "构造 RGB 预览图失败: {w}x{h}".
Rgb8Image convert_gray8_to_rgb(std::uint32_t width, std::uint32_t height,
                               const std::vector<std::uint8_t>& samples);
Rgb8Image wrap_rgb8_samples(std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>& samples);
// Full-range (JFIF) YCbCr triples, one per pixel, rounded half away from zero and clamped.
Rgb8Image convert_ycbcr8_to_rgb(std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& samples);

}  // namespace tallow::preview
