#pragma once
// The coarse kind label of a resource ("folder", "markdown", "pdf", "image", "audio", "video",
// "presentation", "spreadsheet", "document", "other"), from its node kind, name and MIME type.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::mutations {

// `kind` "folder" (exactly) gives "folder"; anything else is a file, labelled by the first rule
// that its lower-cased MIME type or its lower-cased extension meets. Never fails.
std::string infer_resource_kind(std::string_view name, const std::optional<std::string>& mime_type,
                                std::string_view kind);

}  // namespace tallow::mutations
