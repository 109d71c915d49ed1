#pragma once
// Whether a cell's number format shows a date, time or duration (internal to the library).
#include <cstdint>
#include <string_view>

namespace tallow::docparse {

// The built-in formats with these ids show dates or times.
bool is_builtin_date_format(std::uint32_t id) noexcept;
// A format code shows a date or time when, outside quoted text, escapes and bracketed colours or
// locales, it holds one of d, m, y, h, s (either case), or a bracket of elapsed time ([h], [mm]).
bool is_date_format_code(std::string_view code) noexcept;

}  // namespace tallow::docparse
