#include "imaging/image_decoder.h"

#include <memory>

#include "imaging/vips_library.h"

namespace tallow::imaging {

namespace {

// A truncated or damaged file fails instead of decoding to rows of filler.
ImagePtr open_header(std::string_view bytes) {
  if (bytes.empty()) throw ImageError("empty image data");
  VipsImage* image =
      vips().image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                   "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (image == nullptr) throw_vips_error("unknown image format");
  return ImagePtr(image);
}

// The image keeps its own reference to the source while it reads.
ImagePtr open_file_header(const std::filesystem::path& path) {
  return open_source_header(open_file_source(path).get());
}

// Runs one libvips operation that makes `out` from `in`; the input is replaced by the output.
template <typename Op>
void step(ImagePtr& image, Op op) {
  VipsImage* out = nullptr;
  if (op(image.get(), &out) != 0) throw_vips_error("image conversion failed");
  image.reset(out);
}

// Grey stays grey, colour becomes 8-bit sRGB, alpha is kept.
void to_stored_form(ImagePtr& image) {
  const VipsInterpretation kind = vips().image_guess_interpretation(image.get());
  const bool grey = (kind == VIPS_INTERPRETATION_B_W || kind == VIPS_INTERPRETATION_GREY16) &&
                    vips().image_get_bands(image.get()) <= 2;
  const VipsInterpretation target = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  if (kind != target || vips().image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    step(image, [&](VipsImage* in, VipsImage** out) {
      return vips().colourspace(in, out, target, nullptr);
    });
  }
  if (vips().image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    step(image, [](VipsImage* in, VipsImage** out) { return vips().cast_uchar(in, out, nullptr); });
  }
  const int max_bands = grey ? 2 : 4;
  if (vips().image_get_bands(image.get()) > max_bands) {
    step(image, [&](VipsImage* in, VipsImage** out) {
      return vips().extract_band(in, out, 0, "n", max_bands, nullptr);
    });
  }
  if (!grey && vips().image_get_bands(image.get()) < 3) {
    // A colour interpretation over one or two bands: spread the grey into RGB.
    step(image, [](VipsImage* in, VipsImage** out) {
      return vips().colourspace(in, out, VIPS_INTERPRETATION_sRGB, "source_space",
                                VIPS_INTERPRETATION_B_W, nullptr);
    });
  }
}

// One 8-bit luminance band, alpha flattened onto black.
void to_luminance(ImagePtr& image) {
  step(image, [](VipsImage* in, VipsImage** out) {
    return vips().colourspace(in, out, VIPS_INTERPRETATION_B_W, nullptr);
  });
  if (vips().image_hasalpha(image.get())) {
    step(image, [](VipsImage* in, VipsImage** out) { return vips().flatten(in, out, nullptr); });
  }
  if (vips().image_get_bands(image.get()) > 1) {
    step(image,
         [](VipsImage* in, VipsImage** out) { return vips().extract_band(in, out, 0, nullptr); });
  }
  if (vips().image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    step(image, [](VipsImage* in, VipsImage** out) { return vips().cast_uchar(in, out, nullptr); });
  }
}

DecodedImage decode_opened(ImagePtr image, PixelForm form) {
  check_pixel_cap(image.get());
  if (form == PixelForm::Luminance) {
    to_luminance(image);
  } else {
    to_stored_form(image);
  }
  // The pixels are written straight into the reply's buffer, so the decode holds one copy.
  DecodedImage decoded;
  decoded.width = static_cast<std::uint32_t>(vips().image_get_width(image.get()));
  decoded.height = static_cast<std::uint32_t>(vips().image_get_height(image.get()));
  const int bands = vips().image_get_bands(image.get());
  decoded.layout = static_cast<PixelLayout>(bands);
  decoded.pixels.resize(std::size_t{decoded.width} * decoded.height *
                        static_cast<std::size_t>(bands));
  ImagePtr target(vips().image_new_from_memory(
      decoded.pixels.data(), decoded.pixels.size(), static_cast<int>(decoded.width),
      static_cast<int>(decoded.height), bands, VIPS_FORMAT_UCHAR));
  if (!target) throw_vips_error("image decoding failed");
  if (vips().image_write(image.get(), target.get()) != 0) throw_vips_error("image decoding failed");
  return decoded;
}

}  // namespace

ImageHeader read_image_header(std::string_view bytes) {
  ImagePtr image = open_header(bytes);
  const char* loader = nullptr;
  if (vips().image_get_string(image.get(), VIPS_META_LOADER, &loader) != 0) {
    vips().error_clear();
    loader = "";
  }
  return {static_cast<std::uint32_t>(vips().image_get_width(image.get())),
          static_cast<std::uint32_t>(vips().image_get_height(image.get())),
          static_cast<std::uint32_t>(vips().image_get_bands(image.get())), loader};
}

DecodedImage decode_image(std::string_view bytes, PixelForm form) {
  return decode_opened(open_header(bytes), form);
}

DecodedImage decode_image_file(const std::filesystem::path& path, PixelForm form) {
  return decode_opened(open_file_header(path), form);
}

}  // namespace tallow::imaging
