#pragma once
// The number grammar of the reader (this folder only). A floating-point literal reads as the
// double nearest to its exact decimal value, so every written float reads back bit for bit and
// long or large-exponent literals are not a unit in the last place off.
#include <charconv>
#include <cstdint>
#include <string>

#include "json/internal.h"
#include "json/text_decoder.h"
#include "json/value.h"

namespace tallow::json::detail {

// The powers of ten that a double holds exactly: a significand of at most 53 bits times or divided
// by one of them is rounded once, so it is the correctly rounded value of the literal.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kExactPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// a * 10 + b would pass max.
inline bool overflows_u64(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t m = UINT64_MAX;
  return a >= m / 10 && (a > m / 10 || b > m % 10);
}
inline bool overflows_i32(std::int32_t a, std::int32_t b) {
  constexpr std::int32_t m = INT32_MAX;
  return a >= m / 10 && (a > m / 10 || b > m % 10);
}

struct Number {
  enum Kind { U, I, F } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The reader at a number. `single`: the literal becomes a 32-bit float, rounded once from the
// decimal value rather than through a double.
class NumberParser {
 public:
  explicit NumberParser(TextDecoder& d, bool single = false) : d_(d), single_(single) {}

  // After the sign, at the first digit.
  Number integer(bool positive) {
    start_ = d_.p_;
    if (d_.p_ == d_.end_) d_.fail_here(internal::kEofValue);
    int c = *d_.p_++;
    if (c == '0') {
      if (is_digit(peek())) d_.fail_peek(internal::kInvalidNumber);
      return number(positive, 0);
    }
    if (c >= '1' && c <= '9') {
      std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
      for (;;) {
        int n = peek();
        if (!is_digit(n)) return number(positive, sig);
        std::uint64_t digit = static_cast<std::uint64_t>(n - '0');
        if (overflows_u64(sig, digit)) return floating(long_integer(positive, sig));
        ++d_.p_;
        sig = sig * 10 + digit;
      }
    }
    d_.fail_here(internal::kInvalidNumber);
  }

 private:
  int peek() const { return d_.p_ < d_.end_ ? *d_.p_ : 0; }
  static Number floating(double f) {
    Number n{Number::F};
    n.f = f;
    return n;
  }

  Number number(bool positive, std::uint64_t sig) {
    int c = peek();
    if (c == '.') return floating(decimal(positive, sig, 0));
    if (c == 'e' || c == 'E') return floating(exponent(positive, sig, 0));
    if (positive) {
      Number n{Number::U};
      n.u = sig;
      return n;
    }
    std::int64_t neg = static_cast<std::int64_t>(0 - sig);
    if (neg >= 0) {  // below i64, or -0
      return floating(single_ ? -static_cast<double>(static_cast<float>(sig))
                              : -static_cast<double>(sig));
    }
    Number n{Number::I};
    n.i = neg;
    return n;
  }

  double decimal(bool positive, std::uint64_t sig, std::int32_t exp_before) {
    ++d_.p_;  // '.'
    std::int32_t exp_after = 0;
    for (;;) {
      int c = peek();
      if (!is_digit(c)) break;
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (overflows_u64(sig, digit)) return decimal_overflow(positive, sig, exp_before + exp_after);
      ++d_.p_;
      sig = sig * 10 + digit;
      --exp_after;
    }
    if (exp_after == 0)
      d_.fail_peek(d_.p_ < d_.end_ ? internal::kInvalidNumber : internal::kEofValue);
    std::int32_t e = exp_before + exp_after;
    int c = peek();
    if (c == 'e' || c == 'E') return exponent(positive, sig, e);
    return from_parts(positive, sig, e);
  }

  double exponent(bool positive, std::uint64_t sig, std::int32_t starting) {
    ++d_.p_;  // 'e'
    bool positive_exp = true;
    int c = peek();
    if (c == '+') {
      ++d_.p_;
    } else if (c == '-') {
      ++d_.p_;
      positive_exp = false;
    }
    if (d_.p_ == d_.end_) d_.fail_here(internal::kEofValue);
    c = *d_.p_++;
    if (!is_digit(c)) d_.fail_here(internal::kInvalidNumber);
    std::int32_t exp = c - '0';
    for (;;) {
      c = peek();
      if (!is_digit(c)) break;
      ++d_.p_;
      std::int32_t digit = c - '0';
      if (overflows_i32(exp, digit)) return exponent_overflow(positive, sig == 0, positive_exp);
      exp = exp * 10 + digit;
    }
    std::int64_t wide = positive_exp ? std::int64_t{starting} + exp : std::int64_t{starting} - exp;
    if (wide > INT32_MAX) wide = INT32_MAX;
    if (wide < INT32_MIN) wide = INT32_MIN;
    return from_parts(positive, sig, static_cast<std::int32_t>(wide));
  }

  double exponent_overflow(bool positive, bool zero_significand, bool positive_exp) {
    if (!zero_significand && positive_exp) d_.fail_here(internal::kNumberOutOfRange);
    while (is_digit(peek())) ++d_.p_;
    return positive ? 0.0 : -0.0;
  }

  double long_integer(bool positive, std::uint64_t sig) {
    std::int32_t exp = 0;
    for (;;) {
      int c = peek();
      if (is_digit(c)) {
        ++d_.p_;
        ++exp;
      } else if (c == '.') {
        return decimal(positive, sig, exp);
      } else if (c == 'e' || c == 'E') {
        return exponent(positive, sig, exp);
      } else {
        return from_parts(positive, sig, exp);
      }
    }
  }

  double decimal_overflow(bool positive, std::uint64_t sig, std::int32_t exp) {
    while (is_digit(peek())) ++d_.p_;
    int c = peek();
    if (c == 'e' || c == 'E') return exponent(positive, sig, exp);
    return from_parts(positive, sig, exp);
  }

  // `sig` times ten to `exp` stands for the literal read from start_ up to here; `sig` may have
  // lost digits past its 64 bits, so beyond the exact fast path the literal's own text is read.
  double from_parts(bool positive, std::uint64_t sig, std::int32_t exp) {
    double f;
    if (sig == 0) {
      f = 0.0;
    } else if (single_) {
      if (sig <= (std::uint64_t{1} << 24) && exp >= -10 && exp <= 10) {
        const float s = static_cast<float>(sig);
        f = exp >= 0 ? s * kExactPow10f[exp] : s / kExactPow10f[-exp];
      } else {
        f = from_text<float>(sig, exp);
      }
    } else if (sig <= (std::uint64_t{1} << 53) && exp >= -22 && exp <= 22) {
      const double s = static_cast<double>(sig);
      f = exp >= 0 ? s * kExactPow10[exp] : s / kExactPow10[-exp];
    } else {
      f = from_text<double>(sig, exp);
    }
    return positive ? f : -f;
  }

  template <class F>
  double from_text(std::uint64_t sig, std::int32_t exp) {
    F v{};
    const auto r =
        std::from_chars(reinterpret_cast<const char*>(start_), reinterpret_cast<const char*>(d_.p_),
                        v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range either way: a value of at least 1 is too large, a smaller one is zero.
      int digits = 1;
      for (std::uint64_t rest = sig / 10; rest != 0; rest /= 10) ++digits;
      if (std::int64_t{digits} + exp > 0) d_.fail_here(internal::kNumberOutOfRange);
      return 0.0;
    }
    return static_cast<double>(v);
  }

  TextDecoder& d_;
  bool single_;
  const unsigned char* start_ = nullptr;
};

inline Value number_value(const Number& n) {
  switch (n.kind) {
    case Number::U:
      return Value(n.u);
    case Number::I:
      return Value(n.i);
    default:
      return Value(n.f);
  }
}

inline std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::U:
      return internal::found_unsigned(n.u);
    case Number::I:
      return internal::found_signed(n.i);
    default:
      return internal::found_float(n.f);
  }
}

}  // namespace tallow::json::detail
