/*
 * Converts between cursor text and row offsets for paged listings, turning every malformed cursor
 * into the first page instead of an error.
 */
#include "queries/paging.h"

#include <charconv>
#include <cstdint>

namespace tallow::queries {

std::int64_t parse_cursor(const std::optional<std::string>& cursor) {
  if (!cursor || cursor->empty()) return 0;
  std::string_view text = *cursor;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || negative) text.remove_prefix(1);
  if (text.empty()) return 0;
  // This check has to come before from_chars, which accepts a leading "-" itself: "+-5" loses its
  // "+" above and would otherwise read as -5.
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse with the sign so that the most negative value fits.
  std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return 0;
  return value;
}

std::optional<std::string> next_cursor(std::int64_t offset, std::size_t count, std::int64_t total) {
  std::int64_t next = 0;
  // The count is range-checked before the cast. Offset 40 with 20 rows gives "60" when total is
  // 100, but none when total is 60.
  if (count > static_cast<std::size_t>(INT64_MAX) ||
      __builtin_add_overflow(offset, static_cast<std::int64_t>(count), &next) || next >= total)
    return std::nullopt;
  return std::to_string(next);
}

}  // namespace tallow::queries
