#pragma once
// The body of a JSON string (this folder only): one pass finds the closing quote and checks the
// escapes and the UTF-8; only a string that holds escapes gets a second pass, which decodes them.
// A string with bytes that are not UTF-8 fails once it has been read to its end, so an error
// earlier in it (an escape, a control character, the end of the text) is the one reported.
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal.h"
#include "json/text_decoder.h"

namespace tallow::json::detail {

// Where a control character's error points: past it (a string being read) or at it (a string
// being skipped).
enum class ControlAt { After, At };

struct ScannedString {
  const unsigned char* close;  // the closing quote
  bool escaped;                // holds at least one escape
};

// The first byte at or after p that needs a look: '"', '\\', a control character or a byte of a
// multi-byte UTF-8 sequence; end when there is none.
inline const unsigned char* find_special(const unsigned char* p,
                                         const unsigned char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison: bytes from 0x80 up count as below 0x20 too.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                     _mm_cmplt_epi8(w, space));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && *p >= 0x20 && *p < 0x80) ++p;
  return p;
}

// From a byte of 0x80 or more: steps over well-formed UTF-8 sequences, and over ill-formed bytes
// one at a time (setting `bad`); returns the next ASCII byte, or end.
inline const unsigned char* skip_utf8(const unsigned char* p, const unsigned char* end,
                                      bool& bad) noexcept {
  while (p < end && *p >= 0x80) {
    const unsigned c = *p;
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (c >= 0xE0 && c < 0xF0) {  // three bytes, the common case of CJK text
      if (left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        const unsigned cp = (c & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
          p += 3;
          continue;
        }
      }
    } else if (c >= 0xC2 && c < 0xE0) {
      if (left >= 2 && (p[1] & 0xC0) == 0x80) {
        p += 2;
        continue;
      }
    } else if (c >= 0xF0 && c < 0xF5) {
      if (left >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
        const unsigned cp =
            (c & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
          p += 4;
          continue;
        }
      }
    }
    bad = true;
    ++p;
  }
  return p;
}

// Fails through d with `message` at `at` (the read position the message is reported at).
[[noreturn]] void string_error(TextDecoder& d, const unsigned char* at, const char* message);

// After a backslash: checks one escape (a surrogate pair counts as one) and returns the byte
// after it; a malformed escape fails through d.
const unsigned char* check_escape(TextDecoder& d, const unsigned char* p);

// p: just after the opening quote. A malformed string fails through d with the reader's messages
// and positions.
inline ScannedString scan_string(TextDecoder& d, const unsigned char* p, ControlAt control) {
  const unsigned char* const end = d.end_;
  bool escaped = false;
  bool bad = false;
  for (;;) {
    p = find_special(p, end);
    if (p == end) string_error(d, p, internal::kEofString);
    const unsigned c = *p;
    if (c == '"') {
      if (bad) string_error(d, p + 1, internal::kInvalidCodePoint);
      return {p, escaped};
    }
    if (c >= 0x80) {
      p = skip_utf8(p, end, bad);
    } else if (c == '\\') {
      p = check_escape(d, p + 1);
      escaped = true;
    } else {
      string_error(d, control == ControlAt::After ? p + 1 : p, internal::kControlCharacter);
    }
  }
}

// Decodes a scanned string's body [p, close) that holds escapes into out, which has room for
// close - p bytes (never less than the decoded length); returns the end of what it wrote.
char* unescape(const unsigned char* p, const unsigned char* close, char* out) noexcept;

}  // namespace tallow::json::detail
