#pragma once
// The preview reply of a file: which kind of preview the interface shows and which file on disk
// it loads (the stored file, or a converted copy in the preview cache folder).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "preview/preview_target.h"

namespace tallow::preview {

// Reply of `get_resource_preview`. The two paths are left out when none.
struct ResourcePreview {
  std::string resource_id;
  std::string mime_type;
  std::string preview_kind;  // "pdf", "office-html", "image", "audio", "video", "markdown",
                             // "code", "text", "xmljson", "compress" or "none"
  std::optional<std::string> preview_path;
  // PDF previews, and pictures (their card thumbnail, preview_image.h)
  std::optional<std::string> thumbnail_path;

  bool operator==(const ResourcePreview&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourcePreview);

enum class Fidelity { Standard, High };

// Decides the reply without touching the database; may run converters, which write into the
// workspace's preview cache folder. A picture's card thumbnail is made at standard fidelity and
// only looked up at high fidelity; a picture it cannot be made of has none. A missing stored file or a failed conversion only leaves the
// path out (and makes an Office document "none"). Throws docparse::DocParseError TooLarge
// "文档过大，已停止解析（解压后超过 256 MiB）" for an Office document past the conversion bounds
// (docparse/package_bounds.h), refused before any converter starts.
ResourcePreview build_resource_preview(const ResourcePreviewInfo& info,
                                       std::string_view workspace_id,
                                       const std::filesystem::path& profile_dir, Fidelity fidelity);

}  // namespace tallow::preview
