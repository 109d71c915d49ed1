/*
 * Turns text into single-quoted JavaScript literals in one pass over its bytes, so UTF-8 sequences
 * outside the escaped set are copied through byte by byte.
 */
#include "browser/script_literal.h"

namespace tallow::browser {

std::string escape_js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      // E2 also leads many ordinary characters, so both following bytes decide: the euro sign, E2
      // 82 AC, fails the test and its lead byte is copied alone, the rest by the default case.
      case '\xE2':
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // Skips the two bytes behind E2; the loop's own step passes E2 itself.
          i += 2;
          break;
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string single_quoted(std::string_view text) {
  return "'" + escape_js_string_literal(text) + "'";
}

}  // namespace tallow::browser
