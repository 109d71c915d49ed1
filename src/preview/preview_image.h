#pragma once
// Card thumbnails of pictures in the workspace's preview cache, named by the stored file's
// SHA-256 ("{hash}.thumb.jpg", or ".thumb.png" for a picture with alpha): a changed file gets a new
// thumbnail and identical files share one. The resource's "{resource id}.thumb.key" remembers the
// stored file's hash with its size, inode, and change and modification times, so an unchanged file
// is not read again to be hashed.
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_thumbnail.h"
#include "preview/preview_cache.h"

namespace tallow::preview {

// A card thumbnail covers the grid card's picture box (about 104 × 92 CSS px) on a display of twice
// the density, and no side of it is longer than 400 px. The web view keeps every thumbnail the grid
// has shown decoded, so pixels beyond what the card draws are memory held for nothing.
inline constexpr imaging::ThumbnailFit kImageThumbnailFit{208, 184, 400};

enum class ThumbnailMaking { Make, LookUpOnly };

// The path text of the stored picture's thumbnail. Made when there is none yet and `making` is
// Make, the key file written after it; LookUpOnly answers one only when the key file still
// matches the stored file. None when the picture cannot be decoded (damaged, truncated, of no
// format libvips reads, or past the decoder's pixel cap: the reason goes to `log`), when the
// stored file cannot be read, or when the cache folder cannot be written. Never fails.
std::optional<std::string> image_thumbnail(const ConversionSource& source, ThumbnailMaking making,
                                           const PreviewLog& log);

}  // namespace tallow::preview
