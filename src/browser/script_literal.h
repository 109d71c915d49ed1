#pragma once
// How outside text enters a page script: as the body of a single-quoted script string literal.
#include <string>
#include <string_view>

namespace tallow::browser {

// Backslash, single quote, line feed, carriage return, tab, U+2028 and U+2029 become \\, \', \n,
// \r, \t, \u2028 and \u2029 (backslashes first, so no escape is escaped twice); every other
// character, the double quote included, passes unchanged. Never fails.
std::string escape_js_string_literal(std::string_view text);

// The text as a whole single-quoted literal: "'" + escape_js_string_literal(text) + "'".
std::string single_quoted(std::string_view text);

}  // namespace tallow::browser
