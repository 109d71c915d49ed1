#pragma once
// The decimal-number grammar of cell texts: an optional sign, then digits with an optional
// decimal point (digits on at least one side) and an optional exponent (e or E, an optional
// sign, digits). No white space, thousands separators, hexadecimal form or decimal comma.
#include <optional>
#include <string_view>

namespace tallow::data_table {

// The value of a text of the grammar; beyond the double range an infinity or zero. None for any
// other text.
std::optional<double> parse_plain_decimal(std::string_view text);

// The same, also accepting the words inf, infinity and nan (any letter case, optional sign).
std::optional<double> parse_decimal_number(std::string_view text);

}  // namespace tallow::data_table
