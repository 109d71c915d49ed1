#include "imaging/image_thumbnail.h"

#include <algorithm>
#include <utility>

#include "imaging/vips_library.h"

namespace tallow::imaging {

namespace {

struct GFree {
  void operator()(void* data) const noexcept { g_free(data); }
};

}  // namespace

Thumbnail make_thumbnail(const std::filesystem::path& path, const ThumbnailFit& fit) {
  const SourcePtr source = open_file_source(path);
  // The side the cover box binds is fitted to it, the other only to the longest side allowed; the
  // picture is turned upright first, so its sides are taken as they will be shown.
  bool width_binds = true;
  {
    // The header alone decides the cap: a decompression bomb is refused before its first row.
    const ImagePtr header = open_source_header(source.get());
    check_pixel_cap(header.get());
    auto w = static_cast<std::uint64_t>(vips().image_get_width(header.get()));
    auto h = static_cast<std::uint64_t>(vips().image_get_height(header.get()));
    if (vips().image_get_orientation_swap(header.get())) std::swap(w, h);
    width_binds = std::uint64_t{fit.cover_width} * h >= std::uint64_t{fit.cover_height} * w;
  }
  const auto width =
      static_cast<int>(width_binds ? std::min(fit.cover_width, fit.max_side) : fit.max_side);
  const auto height =
      static_cast<int>(width_binds ? fit.max_side : std::min(fit.cover_height, fit.max_side));
  VipsImage* scaled = nullptr;
  // The loader's own option as well: this libvips hands the thumbnail's "fail_on" to the loader
  // of a file name only, not of a source.
  if (vips().thumbnail_source(source.get(), &scaled, width, "height", height, "size",
                              VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_TRUNCATED, "option_string",
                              "fail_on=truncated", nullptr) != 0) {
    throw_vips_error("thumbnail failed");
  }
  const ImagePtr image(scaled);
  Thumbnail thumb;
  thumb.width = static_cast<std::uint32_t>(vips().image_get_width(image.get()));
  thumb.height = static_cast<std::uint32_t>(vips().image_get_height(image.get()));
  thumb.format = vips().image_hasalpha(image.get()) ? ThumbnailFormat::Png : ThumbnailFormat::Jpeg;
  // The pixels are decoded here, while the file is encoded.
  void* data = nullptr;
  std::size_t size = 0;
  const int failed =
      thumb.format == ThumbnailFormat::Png
          ? vips().pngsave_buffer(image.get(), &data, &size, "strip", TRUE, nullptr)
          : vips().jpegsave_buffer(image.get(), &data, &size, "strip", TRUE, nullptr);
  const std::unique_ptr<void, GFree> owned(data);
  if (failed != 0) throw_vips_error("thumbnail encoding failed");
  thumb.bytes.assign(static_cast<const char*>(data), size);
  return thumb;
}

}  // namespace tallow::imaging
