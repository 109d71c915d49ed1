#include "json/string_scan.h"

namespace tallow::json::detail {

using namespace internal;

namespace {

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

// Four hexadecimal digits at p (advanced past them).
std::uint32_t hex4(TextDecoder& d, const unsigned char*& p) {
  if (d.end_ - p < 4) string_error(d, d.end_, kEofString);
  const int a = kHex[p[0]], b = kHex[p[1]], c = kHex[p[2]], e = kHex[p[3]];
  p += 4;
  if ((a | b | c | e) < 0) string_error(d, p, kInvalidEscape);
  return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | e);
}

std::uint32_t hex4_unchecked(const unsigned char* p) noexcept {
  return static_cast<std::uint32_t>((kHex[p[0]] << 12) | (kHex[p[1]] << 8) | (kHex[p[2]] << 4) |
                                    kHex[p[3]]);
}

char* put_utf8(std::uint32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

void string_error(TextDecoder& d, const unsigned char* at, const char* message) {
  d.p_ = at;
  d.fail_here(message);
}

const unsigned char* check_escape(TextDecoder& d, const unsigned char* p) {
  const unsigned char* const end = d.end_;
  if (p == end) string_error(d, p, kEofString);
  switch (*p++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return p;
    case 'u': {
      const std::uint32_t n = hex4(d, p);
      if (n >= 0xDC00 && n <= 0xDFFF) string_error(d, p, kLoneSurrogate);
      if (n >= 0xD800 && n <= 0xDBFF) {
        // A leading surrogate must be followed by an escaped trailing one.
        if (p == end) string_error(d, p, kEofString);
        if (*p != '\\') string_error(d, p + 1, kUnexpectedEndOfHex);
        ++p;
        if (p == end) string_error(d, p, kEofString);
        if (*p != 'u') string_error(d, p + 1, kUnexpectedEndOfHex);
        ++p;
        const std::uint32_t n2 = hex4(d, p);
        if (n2 < 0xDC00 || n2 > 0xDFFF) string_error(d, p, kLoneSurrogate);
      }
      return p;
    }
    default:
      string_error(d, p, kInvalidEscape);
  }
}

char* unescape(const unsigned char* p, const unsigned char* close, char* out) noexcept {
  while (p < close) {
    const auto* backslash = static_cast<const unsigned char*>(
        std::memchr(p, '\\', static_cast<std::size_t>(close - p)));
    if (backslash == nullptr) backslash = close;
    const auto plain = static_cast<std::size_t>(backslash - p);
    std::memcpy(out, p, plain);
    out += plain;
    p = backslash;
    if (p == close) break;
    const unsigned char e = p[1];
    p += 2;
    switch (e) {
      case 'b':
        *out++ = '\b';
        break;
      case 'f':
        *out++ = '\f';
        break;
      case 'n':
        *out++ = '\n';
        break;
      case 'r':
        *out++ = '\r';
        break;
      case 't':
        *out++ = '\t';
        break;
      case 'u': {
        std::uint32_t n = hex4_unchecked(p);
        p += 4;
        if (n >= 0xD800 && n <= 0xDBFF) {
          const std::uint32_t n2 = hex4_unchecked(p + 2);
          p += 6;
          n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        }
        out = put_utf8(n, out);
        break;
      }
      default:  // '"', '\\', '/'
        *out++ = static_cast<char>(e);
        break;
    }
  }
  return out;
}

}  // namespace tallow::json::detail
