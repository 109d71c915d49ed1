#pragma once
// The paging rules the catalogue's listings share: the cursor is the decimal text of a row
// offset, the next cursor the offset after the page while rows remain.
#include <cstdint>
#include <optional>
#include <string>

namespace tallow::queries {

// A cursor's offset: an optional "+" or "-", then ASCII digits only, within 64 bits; anything
// else (and none) is 0. A negative offset stays negative: SQLite reads from the first row then.
std::int64_t parse_cursor(const std::optional<std::string>& cursor);

// The decimal text of offset + count when that is below `total`, else none.
std::optional<std::string> next_cursor(std::int64_t offset, std::size_t count, std::int64_t total);

}  // namespace tallow::queries
