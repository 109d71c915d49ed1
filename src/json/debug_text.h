#pragma once

#include <string>
#include <string_view>

namespace tallow::json {

// `text` in the quoted, escaped form that error texts and log payloads show for a string:
// `"a\"b\n"`, with non-printing code points as `\u{200b}`. Never fails; `text` must be UTF-8.
std::string debug_quoted(std::string_view text);

}  // namespace tallow::json
