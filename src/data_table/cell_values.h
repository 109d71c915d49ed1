#pragma once
// What a field's text becomes in a workbook cell. Every writer of data rows (the in-process
// rewrite and the office tool's cell batch) turns a text into a cell by these rules, so a value
// has the same cell type whichever way it is written: numbers for the numeric types, booleans,
// date-time serials for the date and time types, text for the rest, and no value at all for a
// blank text.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::data_table {

struct TypedCell {
  enum class Kind { Empty, Number, Boolean, DateTime, Text };
  Kind kind = Kind::Empty;
  double number = 0;  // Number, and DateTime as a serial day number (days since 1899-12-30)
  bool boolean = false;
  std::string text;  // Text: the text as given
};

// The cell of `text` in a field of `field_type`. A blank text is Empty. Numeric types take a plain
// decimal (surrounding blanks ignored), else the text. "boolean" is true for 1, y, yes, true and
// 是 (any letter case), false for any other text. "date", "datetime" and "time" take
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with "T"), "HH:MM[:SS]" or a serial given as a plain
// decimal, else the text. Other types keep the text.
TypedCell typed_cell(std::string_view text, std::string_view field_type);

// The serial day number of a date, date-time or time of day text (see typed_cell); none for
// another text or an impossible date or time.
std::optional<double> date_time_serial(std::string_view text);

// Whether cells of the type hold date-time serials.
bool is_date_time_field_type(std::string_view field_type);

}  // namespace tallow::data_table
