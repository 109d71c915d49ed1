/*
 * Copies text byte by byte, replacing four markup characters with entities; the bytes of
 * multi-byte UTF-8 characters never match them.
 */
#include "base/markup_escape.h"

namespace tallow::base {

void append_markup_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

std::string escape_markup(std::string_view text) {
  std::string out;
  // Enough when nothing needs escaping; entities make the string grow further.
  out.reserve(text.size());
  append_markup_escaped(out, text);
  return out;
}

}  // namespace tallow::base
