/*
 * Turns a field's text into a typed workbook cell, choosing the kind by field type and falling
 * back to plain text when a numeric or date-time text does not parse. Dates and times go through
 * one parser that yields serial day numbers, whole days for the date plus a fraction for the time
 * of day. The parsing helpers report failure as an empty optional, which the cell builder turns
 * into the text fallback.
 */
#include "data_table/cell_values.h"

#include <cmath>
#include <cstdint>

#include "base/time.h"
#include "base/unicode.h"
#include "data_table/decimal.h"
#include "data_table/mirror.h"

namespace tallow::data_table {

namespace {

// Reads exactly `width` digits at `at`, moving past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // The position moves only on success; a failed read leaves it where it was.
  at += width;
  return value;
}

// "HH:MM" or "HH:MM:SS" (one or two digits of hours) from `at` to the end, as a day fraction.
std::optional<double> time_fraction(std::string_view text, std::size_t at) {
  const std::size_t colon = text.find(':', at);
  if (colon == std::string_view::npos || colon == at || colon - at > 2) return std::nullopt;
  std::size_t pos = at;
  const std::optional<unsigned> hours = digits(text, pos, colon - at);
  // A failed read of the hours is not tested until the end. Going on is harmless because digits
  // checks the bounds itself.
  ++pos;
  const std::optional<unsigned> minutes = digits(text, pos, 2);
  std::optional<unsigned> seconds = 0;
  if (pos < text.size()) {
    if (text[pos] != ':') return std::nullopt;
    ++pos;
    seconds = digits(text, pos, 2);
  }
  if (!hours || !minutes || !seconds || pos != text.size()) return std::nullopt;
  if (*hours > 23 || *minutes > 59 || *seconds > 59) return std::nullopt;
  // "18:30" gives (64800 + 1800) / 86400, about 0.7708.
  return (*hours * 3600.0 + *minutes * 60.0 + *seconds) / 86400.0;
}

// February has 29 here; the caller refuses the 29th separately in a common year.
constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool is_date_time_field_type(std::string_view field_type) {
  return field_type == "date" || field_type == "datetime" || field_type == "time";
}

std::optional<double> date_time_serial(std::string_view text) {
  // A colon at index 1 or 2 marks a time such as "9:30" or "09:30", which skips the date branch.
  // The size test comes first because it guards the two index reads.
  if (text.size() >= 4 && text[1] != ':' && text[2] != ':') {
    std::size_t at = 0;
    const std::optional<unsigned> year = digits(text, at, 4);
    if (!year || at >= text.size() || text[at] != '-') return std::nullopt;
    ++at;
    const std::optional<unsigned> month = digits(text, at, 2);
    if (!month || at >= text.size() || text[at] != '-') return std::nullopt;
    ++at;
    const std::optional<unsigned> day = digits(text, at, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > kMonthDays[*month - 1] ||
        (*month == 2 && *day == 29 && !leap(*year)) || *year < 1900) {
      return std::nullopt;
    }
    // Counting from 1899-12-30 makes 1900-01-01 day 2 and 1900-03-01 day 61.
    const double days = static_cast<double>(base::days_from_civil(*year, *month, *day) -
                                            base::days_from_civil(1899, 12, 30));
    if (at == text.size()) return days;
    if (text[at] != ' ' && text[at] != 'T') return std::nullopt;
    const std::optional<double> fraction = time_fraction(text, at + 1);
    if (!fraction) return std::nullopt;
    return days + *fraction;
  }
  return time_fraction(text, 0);
}

TypedCell typed_cell(std::string_view text, std::string_view field_type) {
  const std::string_view t = base::trim(text);
  TypedCell cell;
  if (t.empty()) return cell;
  if (is_numeric_field_type(field_type)) {
    // A text that is no finite decimal leaves this branch without returning and ends as a Text
    // cell.
    if (const std::optional<double> v = parse_plain_decimal(t); v && std::isfinite(*v)) {
      cell.kind = TypedCell::Kind::Number;
      cell.number = *v;
      return cell;
    }
  } else if (field_type == "boolean") {
    const std::string lower = base::to_lower(t);
    cell.kind = TypedCell::Kind::Boolean;
    cell.boolean =
        lower == "1" || lower == "y" || lower == "是" || lower == "yes" || lower == "true";
    return cell;
  } else if (is_date_time_field_type(field_type)) {
    std::optional<double> serial = date_time_serial(t);
    // A plain "45000" is taken as a serial, while "-5" is refused and stays text.
    if (!serial) {
      // A serial the workbook held, read back as its number.
      if (const std::optional<double> v = parse_plain_decimal(t); v && std::isfinite(*v) && *v >= 0)
        serial = v;
    }
    if (serial) {
      cell.kind = TypedCell::Kind::DateTime;
      cell.number = *serial;
      return cell;
    }
  }
  cell.kind = TypedCell::Kind::Text;
  // Keeps the untrimmed input; the trimmed view serves only the blank test and the parsing.
  cell.text = std::string(text);
  return cell;
}

}  // namespace tallow::data_table
