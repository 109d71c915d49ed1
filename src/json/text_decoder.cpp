// The text reader. Which byte an error points at depends on whether the byte was only peeked
// (the position after it) or already consumed (the position after the last consumed byte), so
// each step's order of checks is part of its messages, which the interface's texts rely on.
#include "json/text_decoder.h"

#include <cstring>

#include "json/internal.h"
#include "json/number_parser.h"
#include "json/reader.h"
#include "json/string_scan.h"

namespace tallow::json {

using namespace internal;
using detail::found_number;
using detail::is_digit;
using detail::Number;
using detail::NumberParser;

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
  const unsigned char* const start = p_;
  const detail::ScannedString r = detail::scan_string(*this, start, detail::ControlAt::After);
  const auto raw = static_cast<std::size_t>(r.close - start);
  if (!r.escaped) {
    out.append(reinterpret_cast<const char*>(start), raw);
  } else {
    const std::size_t at = out.size();
    out.resize(at + raw);
    char* end = detail::unescape(start, r.close, out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
  p_ = r.close + 1;
}

// A skipped string is checked as a read one is (escapes, control characters, UTF-8); only a
// control character's error points at it rather than past it.
void TextDecoder::ignore_str() {
  p_ = detail::scan_string(*this, p_, detail::ControlAt::At).close + 1;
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
// The number grammar's checks without the number.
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
        // The nesting limit holds for a skipped value as for a read one.
        if (--remaining_depth_ == 0) fail_peek(kRecursionLimit);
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
      ++remaining_depth_;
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

}  // namespace tallow::json
