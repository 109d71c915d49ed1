#include "data_table/decimal.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/unicode.h"

namespace tallow::data_table {

namespace {

// The decimal grammar without its special words: sign, digits with an optional point (digits on
// at least one side) and an optional exponent.
bool is_plain_decimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

// The value of a text of the plain grammar; beyond the double range it is an infinity or zero.
double plain_decimal_value(std::string_view t) {
  const bool negative = t.starts_with('-');
  if (t.starts_with('+') || t.starts_with('-')) t.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow when the first significant digit stands at or above the decimal exponent 1.
    const std::size_t e = t.find_first_of("eE");
    const std::string_view mantissa = t.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = t.substr(e + 1);
      const bool minus = digits.starts_with('-');
      if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
      for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
      if (minus) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    const long long position = first < point ? static_cast<long long>(point - first)
                                             : -static_cast<long long>(first - point - 1);
    value = exponent + position > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_plain_decimal(std::string_view text) {
  if (!is_plain_decimal(text)) return std::nullopt;
  return plain_decimal_value(text);
}

std::optional<double> parse_decimal_number(std::string_view text) {
  std::string_view t = text;
  bool negative = false;
  if (t.starts_with('+') || t.starts_with('-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (base::equals_ignore_ascii_case(t, "inf") || base::equals_ignore_ascii_case(t, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (base::equals_ignore_ascii_case(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return parse_plain_decimal(text);
}

}  // namespace tallow::data_table
