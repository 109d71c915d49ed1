#include "sqlite/collation.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>

namespace tallow::sqlite {

int compare_nocase(std::string_view a, std::string_view b) noexcept {
  // SQLite's own comparison, as its NOCASE collation calls it: the shorter length, then the
  // lengths. Texts read from the database are below SQLite's length limit, so they fit an int.
  const std::size_t n = std::min(a.size(), b.size());
  if (const int c = sqlite3_strnicmp(a.data(), b.data(), static_cast<int>(n)))
    return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace tallow::sqlite
