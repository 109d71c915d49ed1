/*
 * Escapes LIKE wildcards and the escape character itself: `50%_a` becomes `50\%\_a`.
 */
#include "sqlite/like.h"

namespace tallow::sqlite {

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tallow::sqlite
