#pragma once
// The body of a JSON string (this folder only): one pass finds the closing quote and checks the
// escapes; a body holding bytes of 0x80 or more is then checked as UTF-8 sixteen bytes at a time,
// and only a string that holds escapes gets a pass that decodes them.
// A string with bytes that are not UTF-8 fails once it has been read to its end, so an error
// earlier in it (an escape, a control character, the end of the text) is the one reported.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/unicode.h"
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

// The first byte at or after p that ends a plain run: '"', '\\' or a control character; end when
// there is none. Sets `high` when the bytes it passed over (or a few just after them) include one
// of 0x80 or more.
inline const unsigned char* find_special(const unsigned char* p, const unsigned char* end,
                                         bool& high) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  __m128i seen = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    seen = _mm_or_si128(seen, w);
    // An unsigned comparison: w <= 0x1F when the smaller of the two is w.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(w, control), w));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) {
      high |= _mm_movemask_epi8(seen) != 0;
      return p + __builtin_ctz(mask);
    }
    p += 16;
  }
  high |= _mm_movemask_epi8(seen) != 0;
#endif
  while (p < end && *p != '"' && *p != '\\' && *p >= 0x20) {
    high |= *p >= 0x80;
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
  const unsigned char* const start = p;
  const unsigned char* const end = d.end_;
  bool escaped = false;
  bool high = false;
  for (;;) {
    p = find_special(p, end, high);
    if (p == end) string_error(d, p, internal::kEofString);
    const unsigned c = *p;
    if (c == '"') {
      // Escapes are ASCII, so the raw body is UTF-8 exactly when the decoded one is.
      if (high && !base::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(start),
                                                        static_cast<std::size_t>(p - start)))) {
        string_error(d, p + 1, internal::kInvalidCodePoint);
      }
      return {p, escaped};
    }
    if (c == '\\') {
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
