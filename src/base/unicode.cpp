#include "base/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "base/error.h"

namespace tallow::base {
namespace {

constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

bool is_valid_utf8_scalar(std::string_view text) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin;
  while (p < end) {
    // ASCII runs, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Utf8Step step = decode_utf8(text, static_cast<std::size_t>(p - begin));
    if (!step.valid) return false;
    p += step.length;
  }
  return true;
}

#if defined(__x86_64__)
// Sixteen bytes at a time, after Keiser and Lemire ("Validating UTF-8 in less than one instruction
// per byte", 2021): every ill-formed pair of adjacent bytes sets a bit that three table lookups
// (the high and low half of the earlier byte, the high half of the later one) have in common,
// and the bytes that must be the second or third continuation of a sequence are checked apart.
// The text's CJK strings are the case that needs it: the JSON reader checks every string.
constexpr char kTooShort = 1 << 0;   // a lead byte not followed by a continuation
constexpr char kTooLong = 1 << 1;    // a continuation after ASCII
constexpr char kOverlong3 = 1 << 2;  // E0 80..9F
constexpr char kTooLarge = 1 << 3;   // above U+10FFFF
constexpr char kSurrogate = 1 << 4;  // ED A0..BF
constexpr char kOverlong2 = 1 << 5;  // C0, C1
constexpr char kTooLarge1000 = 1 << 6;
constexpr char kOverlong4 = 1 << 6;  // F0 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

struct Utf8Blocks {
  __m128i prev = _mm_setzero_si128();  // the block before
  __m128i error = _mm_setzero_si128();
};

// The last bytes of a block that leave a sequence open: 11______ last, 111_____ next to last,
// 1111____ third from last.
__attribute__((target("ssse3"))) inline __m128i open_at_end(__m128i block) noexcept {
  const __m128i limits =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm_subs_epu8(block, limits);
}

__attribute__((target("ssse3"))) inline void check_block(Utf8Blocks& s, __m128i input) noexcept {
  if (_mm_movemask_epi8(input) == 0) {
    s.error = _mm_or_si128(s.error, open_at_end(s.prev));
    s.prev = input;
    return;
  }
  const __m128i byte1_high = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
      kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m128i byte1_low =
      _mm_setr_epi8(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry,
                    kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
                    kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
  constexpr char kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m128i byte2_high =
      _mm_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                    kTooShort, kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
                    kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
                    kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, s.prev, 15);
  const __m128i high1 = _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble);
  const __m128i high2 = _mm_and_si128(_mm_srli_epi16(input, 4), nibble);
  const __m128i pairs =
      _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(byte1_high, high1),
                                  _mm_shuffle_epi8(byte1_low, _mm_and_si128(prev1, nibble))),
                    _mm_shuffle_epi8(byte2_high, high2));
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(input, s.prev, 14),
                                      _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(input, s.prev, 13),
                                       _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must_continue =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  s.error = _mm_or_si128(s.error, _mm_xor_si128(must_continue, pairs));
  s.prev = input;
}

__attribute__((target("ssse3"))) bool is_valid_utf8_ssse3(const unsigned char* p,
                                                          std::size_t n) noexcept {
  Utf8Blocks s;
  for (; n >= 16; p += 16, n -= 16) {
    check_block(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  if (n > 0) {
    unsigned char tail[16] = {};  // ASCII after the text closes any sequence left open
    std::memcpy(tail, p, n);
    check_block(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  const __m128i error = _mm_or_si128(s.error, open_at_end(s.prev));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

Utf8Step decode_utf8(std::string_view text, std::size_t pos) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  // Lead byte: number of trailing bytes and the allowed range of the first of them.
  std::uint32_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {U'\uFFFD', 1, false};
  }
  for (std::uint32_t i = 1; i <= need; ++i) {
    if (i >= avail) return {U'\uFFFD', i, false};
    const unsigned char b = s[i];
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) return {U'\uFFFD', i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char buf[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(buf, 2);
  } else if (c < 0x10000) {
    const char buf[3] = {static_cast<char>(0xE0 | (c >> 12)),
                         static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (c & 0x3F))};
    out.append(buf, 3);
  } else {
    const char buf[4] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(buf, 4);
  }
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, pos);
    if (step.valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      append_utf8(U'\uFFFD', out);
    }
    pos += step.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    return is_valid_utf8_ssse3(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
#endif
  return is_valid_utf8_scalar(text);
}

std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_utf8(text, i).length;
  }
  return count;
}

std::size_t utf16_length(std::string_view text) noexcept {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      ++units;
      continue;
    }
    Utf8Step step = decode_utf8(text, i);
    i += step.length;
    units += step.code_point > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // Walk units so an ill-formed run is never split differently from how it decodes.
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t len =
        static_cast<unsigned char>(text[end]) < 0x80 ? 1 : decode_utf8(text, end).length;
    if (end + len > max_bytes) break;
    end += len;
  }
  return text.substr(0, end);
}

std::string_view cut_to_code_points(std::string_view text, std::size_t max_code_points) noexcept {
  std::size_t end = 0;
  for (std::size_t n = 0; n < max_code_points && end < text.size(); ++n) {
    end += static_cast<unsigned char>(text[end]) < 0x80 ? 1 : decode_utf8(text, end).length;
  }
  return text.substr(0, end);
}

std::string_view cut_to_utf16_units(std::string_view text, std::size_t max_units) noexcept {
  std::size_t end = 0, units = 0;
  while (end < text.size()) {
    if (static_cast<unsigned char>(text[end]) < 0x80) {
      if (units + 1 > max_units) break;
      ++units;
      ++end;
      continue;
    }
    Utf8Step step = decode_utf8(text, end);
    std::size_t w = step.code_point > 0xFFFF ? 2 : 1;
    if (units + w > max_units) break;
    units += w;
    end += step.length;
  }
  return text.substr(0, end);
}

bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphabetic_or_numeric(char32_t c) noexcept {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(cp));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Step step = decode_utf8(text, i);
    if (!step.valid || !is_white_space(step.code_point)) break;
    i += step.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Start of the last character: back over at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    Utf8Step step = decode_utf8(text.substr(0, end), start);
    if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

namespace {

using CaseMapFn = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*,
                           UErrorCode&);

// Full case mapping of the root locale ("" means no Turkish or Lithuanian rules, whatever the
// process locale is); ASCII-only text takes a fast path.
std::string map_case(std::string_view text, char from, char to, CaseMapFn map, const char* what) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) {  // ASCII only
    out.resize(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
      char c = text[k];
      out[k] = (c >= from && c <= from + 25) ? static_cast<char>(c - from + to) : c;
    }
    return out;
  }
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw Error(std::string("text too long to ") + what);
  }
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  map("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
      status);
  if (U_FAILURE(status)) throw Error(std::string(what) + " failed: " + u_errorName(status));
  return out;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Full lower-casing in the root locale leaves `text` as it is when it is well-formed UTF-8 in
// which no code point has a simple lower-case mapping of its own. That rule is exact, because the
// only full mappings that differ from the simple ones (U+0130, final sigma) belong to code points
// whose simple mapping changes them too. Most names in scripts without case pass it, and skip ICU.
bool is_lower_case(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') return false;
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(text, i);
    if (!step.valid ||
        u_tolower(static_cast<UChar32>(step.code_point)) != static_cast<UChar32>(step.code_point))
      return false;
    i += step.length;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  if (is_lower_case(text)) return std::string(text);
  return map_case(text, 'A', 'a', &icu::CaseMap::utf8ToLower, "lower-case");
}

std::string to_upper(std::string_view text) {
  return map_case(text, 'a', 'A', &icu::CaseMap::utf8ToUpper, "upper-case");
}

}  // namespace tallow::base
