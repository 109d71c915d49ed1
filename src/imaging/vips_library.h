#pragma once
// libvips, loaded on first use instead of at start: it and the codec libraries it brings are
// about a fifth of the program's time before main, and most sessions decode no image. Only its
// headers are compiled in; every call goes through this table, so the build's link step shows
// that no caller reaches the library directly.
#include <vips/vips.h>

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
  decltype(&::vips_image_guess_interpretation) image_guess_interpretation;
  decltype(&::vips_image_hasalpha) image_hasalpha;
  decltype(&::vips_image_write) image_write;
  decltype(&::vips_colourspace) colourspace;
  decltype(&::vips_cast_uchar) cast_uchar;
  decltype(&::vips_extract_band) extract_band;
  decltype(&::vips_flatten) flatten;
  decltype(&::vips_pngsave) pngsave;
  // Used while starting it.
  decltype(&::vips_version) version;
  decltype(&::vips_init) init;
  decltype(&::vips_cache_set_max) cache_set_max;
};

// The library, loaded and started once for the process (its operation cache off: every decode
// runs once over the bytes it is handed). Throws ImageError when it cannot be loaded, lacks an
// entry point, is of another ABI than the headers, or fails to start; the next call tries again.
const VipsLibrary& vips();

}  // namespace tallow::imaging
