#pragma once
// The preview kind of a file: how the interface shows it, chosen by the extension of its name
// through one fixed table.
#include <optional>
#include <string_view>

namespace tallow::preview {

enum class PreviewKind {
  Office,
  OfficeLegacy,
  Image,
  Tiff,
  Pdf,
  Media,
  Markdown,
  Code,
  Text,
  XmlJson,
  Compress,
};

// "office", "office-legacy", "image" (Image and Tiff), "pdf", "media", "markdown", "code", "text",
// "xmljson", "compress".
std::string_view preview_kind_text(PreviewKind kind);

// The kind of the Unicode lower-cased text after the name's last "." (so "a.tar.gz" is looked up
// as "gz"); none without a "." or for an extension not in the table. The table is built once, on
// first use, and is read-only afterwards.
std::optional<PreviewKind> preview_kind_for_file_name(std::string_view name);

}  // namespace tallow::preview
