#pragma once
// The aggregate int64_list(x), which every connection has: the integer values of x in the order
// the rows come (other values skipped), as one BLOB of native 64-bit integers; NULL without
// rows. Reading many integers as one value skips the cost of handing out each row.
#include <cstdint>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tallow::sqlite {

// Registers int64_list on `db` (direct use only: not in triggers or views). Returns SQLite's
// result code.
int register_int64_list(sqlite3* db) noexcept;

// The integers of an int64_list value (empty for NULL or an empty text). A length that is not a
// whole number of integers drops the trailing bytes. Never fails.
std::vector<std::int64_t> decode_int64_list(std::string_view value);

}  // namespace tallow::sqlite
