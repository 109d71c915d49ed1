#pragma once
// The system's table from file extensions to MIME types (/etc/mime.types).
#include <optional>
#include <string>
#include <string_view>

namespace tallow::base {

// The first type the table lists for `extension` (compared without regard to ASCII case, no
// leading dot), as "type/subtype"; none for an unknown or empty extension, or when the table
// cannot be read. The table is read once. Never throws.
std::optional<std::string> mime_type_for_extension(std::string_view extension) noexcept;

}  // namespace tallow::base
