#pragma once
// Whether a cell's number format shows a date, time or duration (internal to the library).
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tallow::docparse {

// The built-in formats with these ids show dates or times.
bool is_builtin_date_format(std::uint32_t id) noexcept;
// A format code shows a date or time when, outside quoted text, escapes and bracketed colours or
// locales, it holds one of d, m, y, h, s (either case), or a bracket of elapsed time ([h], [mm]).
bool is_date_format_code(std::string_view code) noexcept;

// Collects a workbook's custom number formats and its cell formats (each naming a number format
// by id), then says which cell formats show dates.
class DateFormatTable {
 public:
  void add_custom(std::uint32_t id, std::string_view code) {
    custom_.emplace_back(id, is_date_format_code(code));
  }
  void add_cell_format(std::uint32_t number_format_id) {
    cell_formats_.push_back(number_format_id);
  }
  // One flag per cell format, in the order they were added.
  std::vector<bool> resolve() const;

 private:
  std::vector<std::pair<std::uint32_t, bool>> custom_;
  std::vector<std::uint32_t> cell_formats_;
};

}  // namespace tallow::docparse
