/*
 * Quotes a name for use in SQL text: `a"b` becomes `"a""b"`, and an empty name becomes `""`.
 */
#include "sqlite/identifier.h"

namespace tallow::sqlite {

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace tallow::sqlite
