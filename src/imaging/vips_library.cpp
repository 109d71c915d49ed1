/*
 * Loads libvips at run time and keeps its functions in one table that the imaging code calls
 * through vips(). The first call opens the library, binds the symbols, checks the ABI and starts
 * it; later calls return the same table. The other functions build on that table: they open a file
 * as a source, read an image header from it, refuse images with too many pixels, and turn
 * libvips's error text into an ImageError.
 */
#include "imaging/vips_library.h"

#include <dlfcn.h>

#include <string>

#include "base/shared_library.h"
#include "imaging/image_decoder.h"

namespace tallow::imaging {

namespace {

// The ABI the headers describe, which also names the shared library.
constexpr int kAbi = VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE;

// The order is fixed: bind, test for missing symbols, compare the ABI, initialise, then configure.
// RTLD_LOCAL keeps the library's symbols out of global lookup, so callers need the table to reach
// them.
VipsLibrary load() {
  const std::string file = "libvips.so." + std::to_string(kAbi);
  // Kept for the life of the process: images and their GObject types outlive any one call.
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) throw ImageError(std::string("libvips failed to load: ") + ::dlerror());
  VipsLibrary lib{};
  // Shared by all the bindings and tested once after the last, before any bound pointer is called.
  std::string missing;
  base::bind_symbol(handle, "vips_error_buffer", lib.error_buffer, missing);
  base::bind_symbol(handle, "vips_error_clear", lib.error_clear, missing);
  base::bind_symbol(handle, "vips_image_new_from_buffer", lib.image_new_from_buffer, missing);
  base::bind_symbol(handle, "vips_image_new_from_file", lib.image_new_from_file, missing);
  base::bind_symbol(handle, "vips_image_new_from_memory", lib.image_new_from_memory, missing);
  base::bind_symbol(handle, "vips_image_new_from_source", lib.image_new_from_source, missing);
  base::bind_symbol(handle, "vips_source_new_from_file", lib.source_new_from_file, missing);
  base::bind_symbol(handle, "vips_image_get_width", lib.image_get_width, missing);
  base::bind_symbol(handle, "vips_image_get_height", lib.image_get_height, missing);
  base::bind_symbol(handle, "vips_image_get_bands", lib.image_get_bands, missing);
  base::bind_symbol(handle, "vips_image_get_format", lib.image_get_format, missing);
  base::bind_symbol(handle, "vips_image_get_string", lib.image_get_string, missing);
  base::bind_symbol(handle, "vips_image_get_orientation_swap", lib.image_get_orientation_swap,
                    missing);
  base::bind_symbol(handle, "vips_image_guess_interpretation", lib.image_guess_interpretation, missing);
  base::bind_symbol(handle, "vips_image_hasalpha", lib.image_hasalpha, missing);
  base::bind_symbol(handle, "vips_image_write", lib.image_write, missing);
  base::bind_symbol(handle, "vips_colourspace", lib.colourspace, missing);
  base::bind_symbol(handle, "vips_cast_uchar", lib.cast_uchar, missing);
  base::bind_symbol(handle, "vips_extract_band", lib.extract_band, missing);
  base::bind_symbol(handle, "vips_flatten", lib.flatten, missing);
  base::bind_symbol(handle, "vips_pngsave", lib.pngsave, missing);
  base::bind_symbol(handle, "vips_thumbnail_source", lib.thumbnail_source, missing);
  base::bind_symbol(handle, "vips_jpegsave_buffer", lib.jpegsave_buffer, missing);
  base::bind_symbol(handle, "vips_pngsave_buffer", lib.pngsave_buffer, missing);
  base::bind_symbol(handle, "vips_version", lib.version, missing);
  base::bind_symbol(handle, "vips_init", lib.init, missing);
  base::bind_symbol(handle, "vips_cache_set_max", lib.cache_set_max, missing);
  if (!missing.empty()) throw ImageError("libvips failed to load: no " + missing);
  // What VIPS_INIT checks before it starts the library.
  if (lib.version(3) - lib.version(5) != kAbi)
    throw ImageError("libvips failed to start: ABI mismatch");
  if (lib.init("tallowmere") != 0) throw ImageError("libvips failed to start");
  // Turns off libvips's cache of finished operations, so results are not held in memory for reuse.
  lib.cache_set_max(0);
  return lib;
}

}  // namespace

// The static is initialised once even when threads race to the first call. If load() throws, it
// stays uninitialised and the next call tries again.
const VipsLibrary& vips() {
  static const VipsLibrary lib = load();
  return lib;
}

// Call it right after the failed operation. The text is copied before the clear because the buffer
// belongs to libvips, and it is cleared so that a later failure does not report this one too. The
// fallback is used when nothing is left after trimming.
void throw_vips_error(const char* fallback) {
  std::string text = vips().error_buffer();
  vips().error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  throw ImageError(text.empty() ? fallback : text);
}

// The returned pointer owns the source; opening it does not yet look for an image format.
SourcePtr open_file_source(const std::filesystem::path& path) {
  VipsSource* source = vips().source_new_from_file(path.c_str());
  if (source == nullptr) throw_vips_error("cannot open image file");
  return SourcePtr(source);
}

// The source is only borrowed, so the caller still releases its own reference. The empty option
// string passes no loader options. Sequential access means the rows are to be read once from top
// to bottom, and truncation in the pixel data can therefore show up only later, when they are
// read.
ImagePtr open_source_header(VipsSource* source) {
  VipsImage* image = vips().image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                  "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (image == nullptr) throw_vips_error("unknown image format");
  return ImagePtr(image);
}

void check_pixel_cap(VipsImage* image) {
  // Widened before multiplying, as 50000 x 50000 is 2500000000, more than a 32-bit int holds. The
  // limit itself is allowed: 10000 x 10000 passes and 10001 x 10000 is refused.
  const auto width = static_cast<std::uint64_t>(vips().image_get_width(image));
  const auto height = static_cast<std::uint64_t>(vips().image_get_height(image));
  if (width * height > kMaxImagePixels) {
    throw ImageError("image too large: " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels");
  }
}

}  // namespace tallow::imaging
