#include "imaging/image_decoder.h"

#include <vips/vips.h>

#include <memory>
#include <mutex>


namespace tallow::imaging {

namespace {

struct Unref {
  void operator()(VipsImage* image) const noexcept { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

void ensure_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tallowmere") != 0) throw ImageError("libvips failed to start");
    // Each decode runs once over bytes it is handed; caching operations would only hold memory.
    vips_cache_set_max(0);
  });
}

// The decoder's message, and the buffer cleared for the next call. The buffer is shared by
// every thread, so a message may carry another decode's lines too: better than none.
[[noreturn]] void throw_vips_error(const char* fallback) {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  throw ImageError(text.empty() ? fallback : text);
}

ImagePtr open_header(std::string_view bytes) {
  ensure_started();
  if (bytes.empty()) throw ImageError("empty image data");
  // A truncated or damaged file fails instead of decoding to rows of filler.
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (image == nullptr) throw_vips_error("unknown image format");
  return ImagePtr(image);
}

// Runs one libvips operation that makes `out` from `in`; the input is replaced by the output.
template <typename Op>
void step(ImagePtr& image, Op op) {
  VipsImage* out = nullptr;
  if (op(image.get(), &out) != 0) throw_vips_error("image conversion failed");
  image.reset(out);
}

}  // namespace

ImageHeader read_image_header(std::string_view bytes) {
  ImagePtr image = open_header(bytes);
  const char* loader = nullptr;
  if (vips_image_get_string(image.get(), VIPS_META_LOADER, &loader) != 0) {
    vips_error_clear();
    loader = "";
  }
  return {static_cast<std::uint32_t>(vips_image_get_width(image.get())),
          static_cast<std::uint32_t>(vips_image_get_height(image.get())),
          static_cast<std::uint32_t>(vips_image_get_bands(image.get())), loader};
}

DecodedImage decode_image(std::string_view bytes) {
  ImagePtr image = open_header(bytes);
  const auto width = static_cast<std::uint64_t>(vips_image_get_width(image.get()));
  const auto height = static_cast<std::uint64_t>(vips_image_get_height(image.get()));
  if (width * height > kMaxImagePixels) {
    throw ImageError("image too large: " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels");
  }
  const VipsInterpretation kind = vips_image_guess_interpretation(image.get());
  const bool grey = (kind == VIPS_INTERPRETATION_B_W || kind == VIPS_INTERPRETATION_GREY16) &&
                    vips_image_get_bands(image.get()) <= 2;
  const VipsInterpretation target = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  if (kind != target || vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    step(image, [&](VipsImage* in, VipsImage** out) {
      return vips_colourspace(in, out, target, nullptr);
    });
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  }
  const int max_bands = grey ? 2 : 4;
  if (vips_image_get_bands(image.get()) > max_bands) {
    step(image, [&](VipsImage* in, VipsImage** out) {
      return vips_extract_band(in, out, 0, "n", max_bands, nullptr);
    });
  }
  if (!grey && vips_image_get_bands(image.get()) < 3) {
    // A colour interpretation over one or two bands: spread the grey into RGB.
    step(image, [](VipsImage* in, VipsImage** out) {
      return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, "source_space",
                              VIPS_INTERPRETATION_B_W, nullptr);
    });
  }

  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (memory == nullptr) throw_vips_error("image decoding failed");
  DecodedImage decoded;
  decoded.width = static_cast<std::uint32_t>(vips_image_get_width(image.get()));
  decoded.height = static_cast<std::uint32_t>(vips_image_get_height(image.get()));
  decoded.layout = static_cast<PixelLayout>(vips_image_get_bands(image.get()));
  decoded.pixels.assign(static_cast<const char*>(memory), size);
  g_free(memory);
  return decoded;
}

}  // namespace tallow::imaging
