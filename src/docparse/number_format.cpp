/*
 * Decides which cell formats of a workbook show dates, from built-in ids and from custom format
 * codes. Each code is judged once, when it is added; resolve() then matches cell formats to codes
 * by id, so the two kinds may be added in any order before it is called.
 */
#include "docparse/number_format.h"

namespace tallow::docparse {

bool is_builtin_date_format(std::uint32_t id) noexcept {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

// Scans until the first date letter outside skipped parts. "[Red]0.00" is no date, because the
// bracket is passed over and its "d" never seen, while "[hh]:mm" is one at the bracket itself. An
// unclosed quote or bracket gives false.
bool is_date_format_code(std::string_view code) noexcept {
  if (code == "General" || code == "general") return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {
        const std::size_t end = code.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        i = end;
        break;
      }
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is shown or padded literally
        break;
      case '[': {
        const std::size_t end = code.find(']', i + 1);
        if (end == std::string_view::npos) return false;
        const std::string_view inside = code.substr(i + 1, end - i - 1);
        bool elapsed = !inside.empty();
        for (const char k : inside)
          if (k != 'h' && k != 'H' && k != 'm' && k != 'M' && k != 's' && k != 'S') elapsed = false;
        if (elapsed) return true;
        i = end;
        break;
      }
      case 'd':
      case 'D':
      case 'm':
      case 'M':
      case 'y':
      case 'Y':
      case 'h':
      case 'H':
      case 's':
      case 'S':
        return true;
      default:
        break;
    }
  }
  return false;
}

std::vector<bool> DateFormatTable::resolve() const {
  std::vector<bool> dates;
  dates.reserve(cell_formats_.size());
  for (const std::uint32_t id : cell_formats_) {
    bool date = is_builtin_date_format(id);
    // A custom format overrides the built-in meaning of its id, and the last one added wins: id 14
    // redefined as "0.00" is no date.
    for (const auto& [custom, is_date] : custom_)
      if (custom == id) date = is_date;
    dates.push_back(date);
  }
  return dates;
}

}  // namespace tallow::docparse
