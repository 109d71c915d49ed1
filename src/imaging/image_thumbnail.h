#pragma once
// Small pictures of image files for the folder grid's cards, made by libvips with shrink-on-load
// (a JPEG is decoded at 1/2, 1/4 or 1/8 of its size, never whole), turned upright by its EXIF
// orientation and converted to sRGB. Held to the decoder's pixel cap (image_decoder.h), checked
// from the header before any pixel is decoded.
#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/image_decoder.h"

namespace tallow::imaging {

enum class ThumbnailFormat { Jpeg, Png };

struct Thumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ThumbnailFormat format = ThumbnailFormat::Jpeg;  // PNG only when the picture has alpha
  std::string bytes;                               // the encoded file, metadata stripped
};

// How large a thumbnail is made: just large enough to cover `cover_width` × `cover_height` pixels
// (the picture upright, its proportions kept, so one side may be longer), but no side longer than
// `max_side`.
struct ThumbnailFit {
  std::uint32_t cover_width = 0;
  std::uint32_t cover_height = 0;
  std::uint32_t max_side = 0;
};

// The first image (or page, or frame) of the file at `path`, scaled to `fit`, never enlarged. The
// name is only opened, never parsed for loader options. Throws ImageError "image too large:
// {w}x{h} pixels" past kMaxImagePixels, or the decoder's text for a file it cannot open, does not
// know, or finds damaged or truncated.
Thumbnail make_thumbnail(const std::filesystem::path& path, const ThumbnailFit& fit);

}  // namespace tallow::imaging
