#pragma once
// SQLite's built-in NOCASE collation, for orders computed in memory that must match the database's.
#include <string_view>

namespace tallow::sqlite {

// Negative, zero or positive as `a` sorts before, with or after `b` under NOCASE, by SQLite's own
// comparison: bytes compared unsigned with ASCII letters folded to lower case up to the shorter
// length (a NUL byte ends it, as in SQLite), then the shorter text first. Never fails.
int compare_nocase(std::string_view a, std::string_view b) noexcept;

}  // namespace tallow::sqlite
