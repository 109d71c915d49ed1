#pragma once
// Turns user-given text into a name that is safe as one file name on Windows and Linux.
//
// Every '"', '*', '/', ':', '<', '>', '?', '\', '|' and U+0000..U+001F becomes '_'; everything else
// (blanks, dots, any script, U+007F) is kept, so for well-formed input of at most 255 bytes the
// result has as many characters as the input. Beyond that, so the result can always be created:
//   - "", "." and ".." become "_";
//   - a result longer than 255 bytes is cut on a character boundary, keeping its extension (the
//     text from the last '.' that is not the first character) when the part before it still keeps
//     at least one character; otherwise the whole name is cut to 255 bytes;
//   - each ill-formed UTF-8 unit becomes U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace tallow::base {

inline constexpr std::size_t kMaxFileNameBytes = 255;

// Appends the safe form of `name` to `target`, leaving what `target` holds unchanged.
void push_sanitized_file_name(std::string_view name, std::string& target);

std::string to_safe_file_name(std::string_view name);

// The stricter form the document-parse commands look their stored file up by: every character
// push_sanitized_file_name replaces, and also U+007F..U+009F, becomes '_'; nothing else changes
// (no cut, no "_" for "" or "..", ill-formed UTF-8 units kept as they are). Never fails.
std::string sanitize_file_name_strict(std::string_view name);

}  // namespace tallow::base
