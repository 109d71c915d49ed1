#pragma once
// libvips, loaded on first use instead of at start: it and the codec libraries it brings are
// about a fifth of the program's time before main, and most sessions decode no image. Only its
// headers are compiled in; every call goes through this table, so the build's link step shows
// that no caller reaches the library directly.
#include <vips/vips.h>

#include <filesystem>
#include <memory>

namespace tallow::imaging {

struct VipsLibrary {
  decltype(&::vips_error_buffer) error_buffer;
  decltype(&::vips_error_clear) error_clear;
  decltype(&::vips_image_new_from_buffer) image_new_from_buffer;
  decltype(&::vips_image_new_from_file) image_new_from_file;
  decltype(&::vips_image_new_from_memory) image_new_from_memory;
  decltype(&::vips_image_new_from_source) image_new_from_source;
  decltype(&::vips_source_new_from_file) source_new_from_file;
  decltype(&::vips_image_get_width) image_get_width;
  decltype(&::vips_image_get_height) image_get_height;
  decltype(&::vips_image_get_bands) image_get_bands;
  decltype(&::vips_image_get_format) image_get_format;
  decltype(&::vips_image_get_string) image_get_string;
  decltype(&::vips_image_get_orientation_swap) image_get_orientation_swap;
  decltype(&::vips_image_guess_interpretation) image_guess_interpretation;
  decltype(&::vips_image_hasalpha) image_hasalpha;
  decltype(&::vips_image_write) image_write;
  decltype(&::vips_colourspace) colourspace;
  decltype(&::vips_cast_uchar) cast_uchar;
  decltype(&::vips_extract_band) extract_band;
  decltype(&::vips_flatten) flatten;
  decltype(&::vips_pngsave) pngsave;
  decltype(&::vips_thumbnail_source) thumbnail_source;
  decltype(&::vips_jpegsave_buffer) jpegsave_buffer;
  decltype(&::vips_pngsave_buffer) pngsave_buffer;
  // Used while starting it.
  decltype(&::vips_version) version;
  decltype(&::vips_init) init;
  decltype(&::vips_cache_set_max) cache_set_max;
};

// The library, loaded and started once for the process (its operation cache off: every decode
// runs once over the bytes it is handed). Throws ImageError when it cannot be loaded, lacks an
// entry point, is of another ABI than the headers, or fails to start; the next call tries again.
const VipsLibrary& vips();

struct VipsUnref {
  void operator()(void* object) const noexcept { g_object_unref(object); }
};
using ImagePtr = std::unique_ptr<VipsImage, VipsUnref>;
using SourcePtr = std::unique_ptr<VipsSource, VipsUnref>;

// Throws ImageError with the library's message, or `fallback` when it left none, and clears the
// message for the next call. The message buffer is shared by every thread, so it may carry another
// call's lines too: better than none.
[[noreturn]] void throw_vips_error(const char* fallback);

// A source reading the file, rather than a file name, which libvips would parse for "[...]"
// loader options. Throws ImageError when the file cannot be opened.
SourcePtr open_file_source(const std::filesystem::path& path);

// The image's header from `source`, read sequentially, a truncated or damaged file failing instead
// of decoding to rows of filler. Throws ImageError "unknown image format" or the decoder's text.
ImagePtr open_source_header(VipsSource* source);

// Throws ImageError "image too large: {w}x{h} pixels" when the image has more pixels than
// kMaxImagePixels (image_decoder.h).
void check_pixel_cap(VipsImage* image);

}  // namespace tallow::imaging
