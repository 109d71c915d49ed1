/*
 * Turns a stored TIFF into a cached PNG and returns the PNG's path. libvips opens the file and
 * decodes it while saving; when that fails, or the file holds YCbCr samples without JPEG
 * compression, libtiff reads the strips into memory, they are converted to 8-bit RGB, and libvips
 * only encodes the result. The first failure's text is kept, so that the error thrown when both
 * ways fail names both causes. libtiff reports through a handler that fills a per-thread string,
 * so the handlers must be installed before a file is opened.
 */
#include "preview/preview_tiff.h"

#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/fs.h"
#include "imaging/vips_library.h"

namespace tallow::preview {

namespace {

namespace fs = std::filesystem;

using imaging::vips;

std::string vips_error_text() {
  std::string text = vips().error_buffer();
  // libvips appends to one error buffer; without clearing it, the next failure would repeat this
  // text.
  vips().error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string too_large(std::uint64_t w, std::uint64_t h) {
  return "image too large: " + std::to_string(w) + "x" + std::to_string(h) + " pixels";
}

struct VipsUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsHandle = std::unique_ptr<VipsImage, VipsUnref>;

// Writes the PNG; false with the saver's text in `error` when the image could not be written
// (libvips decodes while it saves, so a damaged file fails here too).
bool save_png(VipsImage* image, const fs::path& target, std::string& error) {
  StagedCacheFile staged(target);
  // Written to the staged path: when the save breaks off halfway, the return skips commit() and
  // `target` is not given a partial PNG.
  if (vips().pngsave(image, staged.temp_path().c_str(), nullptr) != 0) {
    error = vips_error_text();
    return false;
  }
  // A failed commit is reported like a failed save, so on the general path it too leads to the
  // libtiff fallback.
  try {
    staged.commit();
  } catch (const Error& e) {
    error = e.what();
    return false;
  }
  return true;
}

// ---- the libtiff fallback ----

thread_local std::string tiff_error;

void record_tiff_error(const char* module, const char* fmt, va_list ap) {
  char buffer[1024];
  // Cuts a message off after 1023 characters. Each message replaces the one before, so the last
  // one is what gets reported.
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  tiff_error = module ? std::string(module) + ": " + buffer : buffer;
}

void install_tiff_handlers() {
  static std::once_flag once;
  // The handlers are global to libtiff, hence set once per process; the null one silences
  // warnings.
  std::call_once(once, [] {
    TIFFSetErrorHandler(&record_tiff_error);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

struct Layout {
  std::string colour;  // "Gray", "RGB", "YCbCr", ...
  std::uint16_t bits = 0;
  std::string sample_type;  // "U8", "F32", ...
};

std::string sample_type_name(std::uint16_t format, std::uint16_t bits) {
  // Formats other than float and signed integer fall under "U": 32-bit float gives "F32", 8-bit
  // unsigned "U8".
  const char* kind = format == SAMPLEFORMAT_IEEEFP ? "F" : format == SAMPLEFORMAT_INT ? "I" : "U";
  return kind + std::to_string(bits);
}

Layout layout_of(TIFF* tif) {
  std::uint16_t photometric = 0, bits = 1, spp = 1, format = SAMPLEFORMAT_UINT;
  // This tag has no default, so its absence is an error; the three below fall back to 1 bit, 1
  // sample and unsigned integers.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    throw Error("读取 TIFF 色彩类型失败: missing PhotometricInterpretation");
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  std::string colour;
  // An empty name means that the sample count does not fit the colour type, or that the type is
  // unknown, and ends in the throw below. "RGBA" or "CMYK" gets through here and is refused by
  // name in fallback_decode.
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      colour = spp == 1 ? "Gray" : spp == 2 ? "GrayA" : "";
      break;
    case PHOTOMETRIC_RGB:
      colour = spp == 3 ? "RGB" : spp == 4 ? "RGBA" : "";
      break;
    case PHOTOMETRIC_PALETTE:
      colour = "Palette";
      break;
    case PHOTOMETRIC_SEPARATED:
      colour = spp == 4 ? "CMYK" : spp == 5 ? "CMYKA" : "";
      break;
    case PHOTOMETRIC_YCBCR:
      colour = spp == 3 ? "YCbCr" : "";
      break;
    default:
      break;
  }
  if (colour.empty())
    throw Error("读取 TIFF 色彩类型失败: unsupported photometric interpretation " +
                std::to_string(photometric) + " with " + std::to_string(spp) + " samples");
  return {colour, bits, sample_type_name(format, bits)};
}

std::vector<std::uint8_t> read_samples(TIFF* tif, std::uint32_t width, std::uint32_t height) {
  // Widened to 64 bits before multiplying: 65536x65536 would wrap to 0 in 32 bits and pass the
  // limit.
  if (std::uint64_t{width} * height > kMaxDecodedPixels)
    throw Error("读取 TIFF 像素失败: " + too_large(width, height));
  if (TIFFIsTiled(tif)) throw Error("读取 TIFF 像素失败: tiled images are not supported");
  std::vector<std::uint8_t> out;
  const tmsize_t strip_size = TIFFStripSize(tif);
  if (strip_size <= 0) throw Error("读取 TIFF 像素失败: " + tiff_error);
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_size));
  for (std::uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
    const tmsize_t n = TIFFReadEncodedStrip(tif, i, strip.data(), strip_size);
    if (n < 0) throw Error("读取 TIFF 像素失败: " + tiff_error);
    // Appends only the bytes actually decoded, since the last strip may be shorter than
    // strip_size.
    out.insert(out.end(), strip.begin(), strip.begin() + n);
  }
  return out;
}

Rgb8Image fallback_decode(const fs::path& path) {
  install_tiff_handlers();
  {
    // Opened only to learn the system's reason for a failure, which a null from TIFFOpen does not
    // carry.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) throw Error("打开 TIFF 文件失败: " + base::os_error_text(errno));
    std::fclose(probe);
  }
  // The string outlives each call on this thread, so an earlier file's message could otherwise be
  // reported for this one.
  tiff_error.clear();
  std::unique_ptr<TIFF, TiffClose> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) throw Error("初始化 TIFF 解码器失败: " + tiff_error);
  const Layout layout = layout_of(tif.get());
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    throw Error("读取 TIFF 像素失败: missing image dimensions");
  const std::vector<std::uint8_t> samples = read_samples(tif.get(), width, height);
  if (layout.sample_type == "U8") {
    if (layout.colour == "Gray") return convert_gray8_to_rgb(width, height, samples);
    if (layout.colour == "RGB") return wrap_rgb8_samples(width, height, samples);
    if (layout.colour == "YCbCr") return convert_ycbcr8_to_rgb(width, height, samples);
  }
  throw Error("不支持的 TIFF 兜底色彩/像素类型: " + layout.colour + "(" +
              std::to_string(layout.bits) + ") / " + layout.sample_type);
}

// A TIFF whose first image holds YCbCr samples that are not JPEG-compressed.
bool is_uncompressed_ycbcr(const fs::path& path) {
  install_tiff_handlers();
  std::unique_ptr<TIFF, TiffClose> tif(TIFFOpen(path.c_str(), "r"));
  // An unopenable file answers false and so goes to libvips first, whose error text then leads the
  // report.
  if (!tif) return false;
  std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  return photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG &&
         compression != COMPRESSION_OJPEG;
}

// An RGB buffer of exactly the image's size.
Rgb8Image rgb_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  const std::uint64_t row = std::uint64_t{width} * 3;
  // Dividing first keeps row * height from overflowing, and the height test keeps the division
  // from hitting zero. A short buffer is refused; a longer one, which only wrap_rgb8_samples can
  // pass in, is cut to size.
  if ((height != 0 && row > UINT64_MAX / height) || pixels.size() < row * height)
    throw Error("构造 RGB 预览图失败: " + std::to_string(width) + "x" + std::to_string(height));
  pixels.resize(row * height);
  return {width, height, std::move(pixels)};
}

std::uint8_t clamp_round(float v) {
  const float r = std::round(v);
  // Clamped before the cast, because converting an out-of-range float to an 8-bit integer is
  // undefined.
  return static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

}  // namespace

Rgb8Image convert_gray8_to_rgb(std::uint32_t width, std::uint32_t height,
                               const std::vector<std::uint8_t>& samples) {
  const std::uint64_t expected = std::uint64_t{width} * height;
  if (samples.size() != expected)
    throw Error("Gray8 像素长度不匹配: got " + std::to_string(samples.size()) + ", expected " +
                std::to_string(expected));
  std::vector<std::uint8_t> rgb;
  rgb.reserve(samples.size() * 3);
  for (std::uint8_t s : samples) rgb.insert(rgb.end(), {s, s, s});
  return rgb_image(width, height, std::move(rgb));
}

Rgb8Image wrap_rgb8_samples(std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>& samples) {
  return rgb_image(width, height, samples);
}

Rgb8Image convert_ycbcr8_to_rgb(std::uint32_t width, std::uint32_t height,
                                const std::vector<std::uint8_t>& samples) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Two 32-bit sides always multiply within 64 bits, but three times that may not fit, so this is
  // checked before the product is used.
  if (pixels > UINT64_MAX / 3)
    throw Error("图像通道缓冲过大: " + std::to_string(width) + "x" + std::to_string(height) + "x3");
  // Requires a full triple per pixel. Packed 2x2 subsampling stores 6 bytes for 4 pixels instead
  // of 12, so it is refused here.
  if (samples.size() != pixels * 3)
    throw Error("YCbCr8 像素长度不匹配: got " + std::to_string(samples.size()) + ", expected " +
                std::to_string(pixels * 3));
  std::vector<std::uint8_t> rgb(samples.size());
  // Chroma is centred on 128, so 128/128 gives plain grey. The triple 76, 85, 255 has cb -43 and
  // cr 127 and yields 254.05, 0.10 and -0.20, stored as 254, 0, 0.
  for (std::size_t i = 0; i < samples.size(); i += 3) {
    const float y = samples[i], cb = float(samples[i + 1]) - 128.0f,
                cr = float(samples[i + 2]) - 128.0f;
    rgb[i] = clamp_round(y + 1.402f * cr);
    rgb[i + 1] = clamp_round(y - 0.344136f * cb - 0.714136f * cr);
    rgb[i + 2] = clamp_round(y + 1.772f * cb);
  }
  return rgb_image(width, height, std::move(rgb));
}

std::string generate_tiff_preview_png(const ConversionSource& s, const PreviewLog& log) {
  const fs::path dir = ensure_preview_cache_dir(s.profile_dir, s.workspace_id);
  const fs::path png = preview_cache_file(dir, s.resource_id, ".png");
  if (is_preview_cache_fresh(s.stored_file, png)) return path_text(png);

  std::string general_error;
  VipsHandle image;
  if (is_uncompressed_ycbcr(s.stored_file)) {
    // libvips hands such samples on as if they were RGB; the fallback converts them.
    general_error = "YCbCr samples are not converted by the general decoder";
  } else {
    // Opening reads the header; the pixels are decoded top to bottom during the save, which is
    // what sequential access allows.
    image.reset(vips().image_new_from_file(s.stored_file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                                           nullptr));
  }
  if (image) {
    const std::uint64_t w = image->Xsize, h = image->Ysize;
    // Exactly 10000x10000 still passes. A larger image drops to the fallback, where read_samples
    // applies the same limit, so it is not decoded there either.
    if (w * h > kMaxDecodedPixels) {
      general_error = too_large(w, h);
      image.reset();
    }
  } else if (general_error.empty()) {
    general_error = vips_error_text();
  }
  // Without an image the save is skipped and general_error stands; a failed save overwrites it
  // with its own text.
  if (!image || !save_png(image.get(), png, general_error)) {
    Rgb8Image rgb;
    try {
      rgb = fallback_decode(s.stored_file);
    } catch (const Error& e) {
      throw Error("TIFF 解码失败: " + general_error + "; YCbCr 兜底失败: " + e.what());
    }
    // libvips wraps this memory without copying it, so `rgb` must outlive `wrapped`; being
    // declared first, it is destroyed last.
    VipsHandle wrapped(vips().image_new_from_memory(
        rgb.pixels.data(), rgb.pixels.size(), static_cast<int>(rgb.width),
        static_cast<int>(rgb.height), 3, VIPS_FORMAT_UCHAR));
    std::string error;
    if (!wrapped) error = vips_error_text();
    if (!wrapped || !save_png(wrapped.get(), png, error)) throw Error("PNG 编码写入失败: " + error);
  }
  log(LogLevel::Info, "TIFF→PNG 预览缓存已生成: " + path_text(png));
  return path_text(png);
}

std::string generate_tiff_preview_png(const ConversionSource& source) {
  return generate_tiff_preview_png(source,
                                   stderr_preview_log("tallowmere_explorer_lib::preview_tiff"));
}

}  // namespace tallow::preview
