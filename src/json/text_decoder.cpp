// The text reader. Its grammar steps, messages and positions follow serde_json (the reader the
// interface's texts were written against) step by step: which byte an error points at depends
// on whether the byte was only peeked or already consumed, so the order of the steps matters.
#include "json/text_decoder.h"

#include <charconv>
#include <cstring>
#include <iterator>

#include "base/unicode.h"
#include "json/internal.h"
#include "json/reader.h"

namespace tallow::json {

using namespace internal;

namespace {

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

struct HexTable {
  signed char v[256];
  constexpr HexTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      v['a' + i] = static_cast<signed char>(10 + i);
      v['A' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHexTable;
constexpr const signed char* kHex = kHexTable.v;

// The first byte at or after p that ends a plain run inside a string: '"', '\\' or a control.
inline const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t ctrl = (w - ones * 0x20) & ~w;
    std::uint64_t q = w ^ (ones * '"');
    std::uint64_t quote = (q - ones) & ~q;
    std::uint64_t b = w ^ (ones * '\\');
    std::uint64_t bs = (b - ones) & ~b;
    std::uint64_t m = (ctrl | quote | bs) & highs;
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\' && *p >= 0x20) ++p;
  return p;
}

struct Number {
  enum Kind { U, I, F } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The number grammar. A floating-point literal reads as the double nearest to its exact decimal
// value (serde_json with float_roundtrip), so every written float reads back bit for bit and
// long or large-exponent literals are not a unit in the last place off. `single`: the literal
// becomes a 32-bit float, rounded once from the decimal value rather than through a double.
class NumberParser {
 public:
  explicit NumberParser(TextDecoder& d, bool single = false) : d_(d), single_(single) {}

  // After the sign, at the first digit.
  Number integer(bool positive) {
    start_ = d_.p_;
    if (d_.p_ == d_.end_) d_.fail_here(kEofValue);
    int c = *d_.p_++;
    if (c == '0') {
      if (is_digit(peek())) d_.fail_peek(kInvalidNumber);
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
    d_.fail_here(kInvalidNumber);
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
    if (exp_after == 0) d_.fail_peek(d_.p_ < d_.end_ ? kInvalidNumber : kEofValue);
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
    if (d_.p_ == d_.end_) d_.fail_here(kEofValue);
    c = *d_.p_++;
    if (!is_digit(c)) d_.fail_here(kInvalidNumber);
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
    if (!zero_significand && positive_exp) d_.fail_here(kNumberOutOfRange);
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
      if (std::int64_t{digits} + exp > 0) d_.fail_here(kNumberOutOfRange);
      return 0.0;
    }
    return static_cast<double>(v);
  }

  TextDecoder& d_;
  bool single_;
  const unsigned char* start_ = nullptr;
};

Value number_value(const Number& n) {
  switch (n.kind) {
    case Number::U:
      return Value(n.u);
    case Number::I:
      return Value(n.i);
    default:
      return Value(n.f);
  }
}

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::U:
      return found_unsigned(n.u);
    case Number::I:
      return found_signed(n.i);
    default:
      return found_float(n.f);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Positions and errors.

void TextDecoder::position(std::size_t index, std::size_t& line, std::size_t& column) const {
  std::size_t start_of_line = 0;
  std::size_t newlines = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (begin_[i] == '\n') {
      start_of_line = i + 1;
      ++newlines;
    }
  }
  line = 1 + newlines;
  column = index - start_of_line;
}

void TextDecoder::fail_here(const char* message) {
  std::size_t line, column;
  position(index(), line, column);
  throw SyntaxError(message, line, column);
}

void TextDecoder::fail_peek(const char* message) {
  std::size_t line, column;
  std::size_t size = static_cast<std::size_t>(end_ - begin_);
  position(std::min(size, index() + 1), line, column);
  throw SyntaxError(message, line, column);
}

DecodeError TextDecoder::fix_position(const DecodeError& e) const {
  if (e.line() != 0) return e;
  std::size_t line, column;
  position(index(), line, column);
  return DecodeError(e.message(), line, column);
}

// ---------------------------------------------------------------------------------------------
// Grammar steps.

int TextDecoder::peek_ws() {
  while (p_ < end_) {
    unsigned char c = *p_;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++p_;
  }
  return -1;
}

namespace {
void parse_ident(TextDecoder& d, const char* rest) {
  for (const char* r = rest; *r; ++r) {
    if (d.p_ == d.end_) d.fail_here(kEofValue);
    if (*d.p_++ != static_cast<unsigned char>(*r)) d.fail_here(kExpectedIdent);
  }
}
}  // namespace

void TextDecoder::enter_nested() {
  if (--remaining_depth_ == 0) fail_peek(kRecursionLimit);
  ++p_;
}

bool TextDecoder::seq_has_next(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++p_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek(kExpectedListCommaOrEnd);
    first = false;
  } else {
    fail_peek(kEofList);
  }
  if (c == ']') fail_peek(kTrailingComma);
  if (c < 0) fail_peek(kEofValue);
  return true;
}

bool TextDecoder::map_next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++p_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek(kExpectedObjectCommaOrEnd);
    first = false;
  } else {
    fail_peek(kEofObject);
  }
  if (c == '"') {
    ++p_;
    key.clear();
    parse_str(key);
    return true;
  }
  if (c == '}') fail_peek(kTrailingComma);
  if (c < 0) fail_peek(kEofValue);
  fail_peek(kKeyMustBeString);
}

void TextDecoder::map_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++p_;
    return;
  }
  fail_peek(c < 0 ? kEofObject : kExpectedColon);
}

void TextDecoder::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++p_;
    return;
  }
  if (c == ',') {
    ++p_;
    fail_peek(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters);
  }
  fail_peek(c < 0 ? kEofList : kTrailingCharacters);
}

void TextDecoder::end_map() {
  int c = peek_ws();
  if (c == '}') {
    ++p_;
    return;
  }
  if (c == ',') fail_peek(kTrailingComma);
  fail_peek(c < 0 ? kEofObject : kTrailingCharacters);
}

void TextDecoder::end_seq_after_error() {
  int c = peek_ws();
  if (c == ']') {
    ++p_;
  } else if (c == ',') {
    ++p_;
    peek_ws();
  }
}

void TextDecoder::end_map_after_error() {
  if (peek_ws() == '}') ++p_;
}

void TextDecoder::invalid_type_peek(const char* expecting) {
  std::string found;
  int c = p_ < end_ ? *p_ : 0;
  switch (c) {
    case 'n':
      ++p_;
      parse_ident(*this, "ull");
      found = "null";
      break;
    case 't':
      ++p_;
      parse_ident(*this, "rue");
      found = found_bool(true);
      break;
    case 'f':
      ++p_;
      parse_ident(*this, "alse");
      found = found_bool(false);
      break;
    case '-':
      ++p_;
      found = found_number(NumberParser(*this).integer(false));
      break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      found = found_number(NumberParser(*this).integer(true));
      break;
    case '"': {
      ++p_;
      std::string s;
      parse_str(s);
      found = found_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      fail_peek(kExpectedValue);
  }
  throw fix_position(DecodeError(invalid_type_text(found, expecting)));
}

// ---------------------------------------------------------------------------------------------
// Strings.

void TextDecoder::parse_str(std::string& out) {
  const unsigned char* start = p_;
  std::size_t first_out = out.size();
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) fail_here(kEofString);
    unsigned char c = *p_;
    if (c == '"') {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
      ++p_;
      if (!base::is_valid_utf8(std::string_view(out).substr(first_out)))
        fail_here(kInvalidCodePoint);
      return;
    }
    if (c == '\\') {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
      ++p_;
      if (p_ == end_) fail_here(kEofString);
      unsigned char e = *p_++;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto hex4 = [this]() -> std::uint32_t {
            if (end_ - p_ < 4) {
              p_ = end_;
              fail_here(kEofString);
            }
            int a = kHex[p_[0]], b = kHex[p_[1]], c2 = kHex[p_[2]], d = kHex[p_[3]];
            p_ += 4;
            if ((a | b | c2 | d) < 0) fail_here(kInvalidEscape);
            return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c2 << 4) | d);
          };
          std::uint32_t n = hex4();
          if (n >= 0xDC00 && n <= 0xDFFF) fail_here(kLoneSurrogate);
          if (n >= 0xD800 && n <= 0xDBFF) {
            // A leading surrogate must be followed by an escaped trailing one.
            if (p_ == end_) fail_here(kEofString);
            if (*p_ != '\\') {
              ++p_;
              fail_here(kUnexpectedEndOfHex);
            }
            ++p_;
            if (p_ == end_) fail_here(kEofString);
            if (*p_ != 'u') {
              ++p_;
              fail_here(kUnexpectedEndOfHex);
            }
            ++p_;
            std::uint32_t n2 = hex4();
            if (n2 < 0xDC00 || n2 > 0xDFFF) fail_here(kLoneSurrogate);
            n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
          }
          base::append_utf8(static_cast<char32_t>(n), out);
          break;
        }
        default:
          fail_here(kInvalidEscape);
      }
      start = p_;
      continue;
    }
    ++p_;
    fail_here(kControlCharacter);
  }
}

void TextDecoder::ignore_str() {
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) fail_here(kEofString);
    unsigned char c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      ++p_;
      if (p_ == end_) fail_here(kEofString);
      unsigned char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          if (end_ - p_ < 4) {
            p_ = end_;
            fail_here(kEofString);
          }
          int v = kHex[p_[0]] | kHex[p_[1]] | kHex[p_[2]] | kHex[p_[3]];
          p_ += 4;
          if (v < 0) fail_here(kInvalidEscape);
          break;
        }
        default:
          fail_here(kInvalidEscape);
      }
      continue;
    }
    fail_here(kControlCharacter);  // not consumed here, unlike parse_str
  }
}

// ---------------------------------------------------------------------------------------------
// Scalars for codecs.

bool TextDecoder::take_null() {
  if (peek_ws() == 'n') {
    ++p_;
    parse_ident(*this, "ull");
    return true;
  }
  return false;
}

bool TextDecoder::read_bool() {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c == 't') {
    ++p_;
    parse_ident(*this, "rue");
    return true;
  }
  if (c == 'f') {
    ++p_;
    parse_ident(*this, "alse");
    return false;
  }
  invalid_type_peek("a boolean");
}

void TextDecoder::read_string(std::string& out, const char* expecting) {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c != '"') invalid_type_peek(expecting);
  ++p_;
  out.clear();
  parse_str(out);
}

void TextDecoder::read_unit(const char* expecting) {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c != 'n') invalid_type_peek(expecting);
  ++p_;
  parse_ident(*this, "ull");
}

namespace {
Number read_number(TextDecoder& d, const char* expecting, bool single = false) {
  int c = d.peek_ws();
  if (c < 0) d.fail_peek(kEofValue);
  if (c == '-') {
    ++d.p_;
    return NumberParser(d, single).integer(false);
  }
  if (is_digit(c)) return NumberParser(d, single).integer(true);
  d.invalid_type_peek(expecting);
}
}  // namespace

std::int64_t TextDecoder::read_signed(std::int64_t min, std::int64_t max, const char* expecting) {
  Number n = read_number(*this, expecting);
  if (n.kind == Number::F)
    throw fix_position(DecodeError(invalid_type_text(found_float(n.f), expecting)));
  if (n.kind == Number::U) {
    if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
    throw fix_position(DecodeError(invalid_value_text(found_unsigned(n.u), expecting)));
  }
  if (n.i >= min) return n.i;
  throw fix_position(DecodeError(invalid_value_text(found_signed(n.i), expecting)));
}

std::uint64_t TextDecoder::read_unsigned(std::uint64_t max, const char* expecting) {
  Number n = read_number(*this, expecting);
  if (n.kind == Number::F)
    throw fix_position(DecodeError(invalid_type_text(found_float(n.f), expecting)));
  if (n.kind == Number::I)
    throw fix_position(DecodeError(invalid_value_text(found_signed(n.i), expecting)));
  if (n.u <= max) return n.u;
  throw fix_position(DecodeError(invalid_value_text(found_unsigned(n.u), expecting)));
}

double TextDecoder::read_double(const char* expecting) {
  Number n = read_number(*this, expecting);
  switch (n.kind) {
    case Number::U:
      return static_cast<double>(n.u);
    case Number::I:
      return static_cast<double>(n.i);
    default:
      return n.f;
  }
}

float TextDecoder::read_float(const char* expecting) {
  Number n = read_number(*this, expecting, true);
  switch (n.kind) {
    case Number::U:
      return static_cast<float>(n.u);
    case Number::I:
      return static_cast<float>(n.i);
    default:
      return static_cast<float>(n.f);
  }
}

// ---------------------------------------------------------------------------------------------
// Values.

namespace {

// Elements are gathered in buffers kept per nesting depth and reused, then moved into a
// container of exactly their count, allocated right beside its shared block, so a later walk
// over the tree finds each container's header and elements together.
struct Scratch {
  std::vector<Array> arrays;
  std::vector<std::vector<Object::Member>> objects;
  int depth = 0;
};

template <bool kTextOrder>
Value read_any(TextDecoder& d, Scratch& sc) {
  int c = d.peek_ws();
  switch (c) {
    case -1:
      d.fail_peek(kEofValue);
    case 'n':
      ++d.p_;
      parse_ident(d, "ull");
      return Value();
    case 't':
      ++d.p_;
      parse_ident(d, "rue");
      return Value(true);
    case 'f':
      ++d.p_;
      parse_ident(d, "alse");
      return Value(false);
    case '-':
      ++d.p_;
      return number_value(NumberParser(d).integer(false));
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return number_value(NumberParser(d).integer(true));
    case '"': {
      ++d.p_;
      std::string s;
      d.parse_str(s);
      return Value(std::move(s));
    }
    case '[': {
      d.enter_nested();
      std::size_t depth = static_cast<std::size_t>(sc.depth++);
      if (sc.arrays.size() <= depth) sc.arrays.resize(depth + 1);
      sc.arrays[depth].clear();
      bool first = true;
      while (d.seq_has_next(first)) {
        Value e = read_any<kTextOrder>(d, sc);
        sc.arrays[depth].push_back(std::move(e));
      }
      --sc.depth;
      d.leave_nested();
      d.end_seq();
      Array& tmp = sc.arrays[depth];
      Value out{Array{}};
      Array& a = out.as_array();
      a.reserve(tmp.size());
      std::move(tmp.begin(), tmp.end(), std::back_inserter(a));
      tmp.clear();
      return out;
    }
    case '{': {
      d.enter_nested();
      std::size_t depth = static_cast<std::size_t>(sc.depth++);
      if (sc.objects.size() <= depth) sc.objects.resize(depth + 1);
      sc.objects[depth].clear();
      bool first = true;
      std::string key;
      while (d.map_next_key(first, key)) {
        d.map_colon();
        Value v = read_any<kTextOrder>(d, sc);
        sc.objects[depth].emplace_back(std::move(key), std::move(v));
      }
      --sc.depth;
      d.leave_nested();
      d.end_map();
      auto& tmp = sc.objects[depth];
      Value out{Object{}};
      Object& o = out.as_object();
      auto& members = ObjectAccess::members(o);
      members.reserve(tmp.size());
      std::move(tmp.begin(), tmp.end(), std::back_inserter(members));
      tmp.clear();
      if constexpr (kTextOrder)
        ObjectAccess::mark_text_order(o);
      else
        sort_members(members);
      return out;
    }
    default:
      d.fail_peek(kExpectedValue);
  }
}

// serde_json's ignore_value: no nesting limit, strings unchecked beyond their escapes.
void ignore_number(TextDecoder& d) {
  auto peek = [&d]() -> int { return d.p_ < d.end_ ? *d.p_ : 0; };
  int c = d.p_ < d.end_ ? *d.p_++ : 0;
  if (c == '0') {
    if (is_digit(peek())) d.fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++d.p_;
  } else {
    d.fail_here(kInvalidNumber);
  }
  if (peek() == '.') {
    ++d.p_;
    bool digit = false;
    while (is_digit(peek())) {
      ++d.p_;
      digit = true;
    }
    if (!digit) d.fail_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    ++d.p_;
    if (peek() == '+' || peek() == '-') ++d.p_;
    int e = d.p_ < d.end_ ? *d.p_++ : 0;
    if (!is_digit(e)) d.fail_here(kInvalidNumber);
    while (is_digit(peek())) ++d.p_;
  }
}
}  // namespace

Value TextDecoder::read_value() {
  Scratch sc;
  return read_any<false>(*this, sc);
}
Value TextDecoder::read_content() {
  Scratch sc;
  return read_any<true>(*this, sc);
}

void TextDecoder::skip_value() {
  std::string frames;  // the open '[' and '{', innermost last
  int enclosing = 0;
  for (;;) {
    int c = peek_ws();
    if (c < 0) fail_peek(kEofValue);
    int frame = 0;
    switch (c) {
      case 'n':
        ++p_;
        parse_ident(*this, "ull");
        break;
      case 't':
        ++p_;
        parse_ident(*this, "rue");
        break;
      case 'f':
        ++p_;
        parse_ident(*this, "alse");
        break;
      case '-':
        ++p_;
        ignore_number(*this);
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        ignore_number(*this);
        break;
      case '"':
        ++p_;
        ignore_str();
        break;
      case '[':
      case '{':
        if (enclosing) frames.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        ++p_;
        frame = c;
        break;
      default:
        fail_peek(kExpectedValue);
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames.empty()) {
      frame = static_cast<unsigned char>(frames.back());
      frames.pop_back();
      accept_comma = true;
    } else {
      return;
    }
    for (;;) {
      int n = peek_ws();
      if (n == ',' && accept_comma) {
        ++p_;
        break;
      }
      bool closes = (n == ']' && frame == '[') || (n == '}' && frame == '{');
      if (!closes) {
        if (n < 0) fail_peek(frame == '[' ? kEofList : kEofObject);
        if (accept_comma)
          fail_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        break;
      }
      ++p_;
      if (frames.empty()) return;
      frame = static_cast<unsigned char>(frames.back());
      frames.pop_back();
      accept_comma = true;
    }
    if (frame == '{') {
      int k = peek_ws();
      if (k == '"')
        ++p_;
      else
        fail_peek(k < 0 ? kEofObject : kKeyMustBeString);
      ignore_str();
      int colon = peek_ws();
      if (colon == ':')
        ++p_;
      else
        fail_peek(colon < 0 ? kEofObject : kExpectedColon);
    }
    enclosing = frame;
  }
}

// ---------------------------------------------------------------------------------------------
// Containers for codecs.

void TextDecoder::read_seq(const char* expecting, FunctionRef<void(TextDecoder&)> element) {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c != '[') invalid_type_peek(expecting);
  enter_nested();
  try {
    bool first = true;
    while (seq_has_next(first)) element(*this);
  } catch (const SyntaxError&) {
    throw;
  } catch (const DecodeError& e) {
    if (e.line() != 0) throw;
    end_seq_after_error();
    throw fix_position(e);
  }
  leave_nested();
  end_seq();
}

void TextDecoder::read_map(const char* expecting,
                           FunctionRef<void(TextDecoder&, std::string& key)> member) {
  int c = peek_ws();
  if (c < 0) fail_peek(kEofValue);
  if (c != '{') invalid_type_peek(expecting);
  enter_nested();
  try {
    bool first = true;
    std::string key;
    while (map_next_key(first, key)) {
      map_colon();
      member(*this, key);
    }
  } catch (const SyntaxError&) {
    throw;
  } catch (const DecodeError& e) {
    if (e.line() != 0) throw;
    end_map_after_error();
    throw fix_position(e);
  }
  leave_nested();
  end_map();
}

void TextDecoder::finish() {
  if (peek_ws() >= 0) fail_peek(kTrailingCharacters);
}

// ---------------------------------------------------------------------------------------------

Value parse(std::string_view text) {
  TextDecoder d(text);
  Value v = d.read_value();
  d.finish();
  return v;
}

}  // namespace tallow::json
