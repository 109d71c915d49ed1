// Error texts: the {found} descriptions and the quoting of strings inside them.
#include <algorithm>
#include <cstring>

#include "json/debug_text.h"
#include "json/error.h"
#include "json/internal.h"
#include "json/writer.h"

namespace tallow::json {

namespace {
std::string with_position(const std::string& message, std::size_t line, std::size_t column) {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}
}  // namespace

DecodeError::DecodeError(std::string message)
    : tallow::Error(message), message_(std::move(message)) {}

// Bases are initialised before members, so with_position still reads an intact message before it
// is moved into message_.
DecodeError::DecodeError(std::string message, std::size_t line, std::size_t column)
    : tallow::Error(with_position(message, line, column)),
      message_(std::move(message)),
      line_(line),
      column_(column) {}

namespace internal {

std::string found_unsigned(std::uint64_t v) {
  std::string s = "integer `";
  write_uint(v, s);
  s.push_back('`');
  return s;
}

std::string found_signed(std::int64_t v) {
  std::string s = "integer `";
  write_int(v, s);
  s.push_back('`');
  return s;
}

std::string found_float(double v) {
  std::string s = "floating point `";
  // NaN is the one value unequal to itself; it and the infinities are spelled out here, so
  // write_double gets finite values only.
  if (v != v)
    s += "NaN";
  else if (v == __builtin_inf())
    s += "inf";
  else if (v == -__builtin_inf())
    s += "-inf";
  else
    write_double(v, s);
  s.push_back('`');
  return s;
}

namespace {
std::string found_expected(const char* error, std::string_view found, std::string_view expecting) {
  std::string s = error;
  s.append(found);
  s.append(", expected ");
  s.append(expecting);
  return s;
}
}  // namespace

std::string invalid_type_text(std::string_view found, std::string_view expecting) {
  return found_expected("invalid type: ", found, expecting);
}

std::string invalid_value_text(std::string_view found, std::string_view expecting) {
  return found_expected("invalid value: ", found, expecting);
}

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_string(std::string_view s) {
  std::string out = "string ";
  debug_quote(s, out);
  return out;
}

namespace {
struct Range {
  std::uint32_t lo, hi;
};
constexpr Range kEscaped[] = {
#include "json/escaped_code_points.inc"
};

// Needs kEscaped sorted by lo without overlaps. upper_bound finds the first range starting past
// cp, so only the one before it can hold cp: with ranges 5-8 and 20-30, cp 9 lands on the second,
// and the first ends at 8, so the answer is false.
bool escaped(std::uint32_t cp) {
  const Range* end = std::end(kEscaped);
  const Range* r = std::upper_bound(std::begin(kEscaped), end, cp,
                                    [](std::uint32_t c, const Range& x) { return c < x.lo; });
  return r != std::begin(kEscaped) && cp <= (r - 1)->hi;
}

// Decodes one code point of well-formed UTF-8 (the reader only lets such text through).
std::uint32_t next_code_point(const unsigned char*& p, const unsigned char* end) {
  unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // The mask keeps the lead byte's payload bits: C3 A9 has one extra byte, so C3 & 1F gives 3, and
  // 3 << 6 | 29 gives E9.
  std::uint32_t cp = c & (0x3F >> extra);
  for (int i = 0; i < extra && p < end; ++i) cp = (cp << 6) | (*p++ & 0x3F);
  return cp;
}
}  // namespace

void debug_quote(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Kept because decoding advances p; the last branch copies the character's original bytes from
    // here.
    const unsigned char* start = p;
    std::uint32_t cp = next_code_point(p, end);
    switch (cp) {
      case 0:
        out.append("\\0");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '"':
        out.append("\\\"");
        continue;
      default:
        break;
    }
    // 0x7F is left out, so it goes to the table lookup like the control characters and everything
    // above ASCII.
    if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (escaped(cp)) {
      out.append("\\u{");
      // A decoded code point has at most 21 bits, hence six hex digits. They come out lowest first
      // and are written back reversed: 0x1b is stored as b, 1 and appended as 1b, without zero
      // padding.
      char buf[8];
      int n = 0;
      do {
        buf[n++] = kHex[cp & 0xF];
        cp >>= 4;
      } while (cp);
      while (n) out.push_back(buf[--n]);
      out.push_back('}');
    } else {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    }
  }
  out.push_back('"');
}

}  // namespace internal
}  // namespace tallow::json

namespace tallow::json {

std::string debug_quoted(std::string_view text) {
  std::string out;
  internal::debug_quote(text, out);
  return out;
}

}  // namespace tallow::json
