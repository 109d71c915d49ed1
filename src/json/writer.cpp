#include "json/writer.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal.h"

namespace tallow::json {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digit count of v (1 for 0).
inline int digit_count(std::uint64_t v) {
  static constexpr std::uint64_t kPow10[] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};
  int bits = 64 - __builtin_clzll(v | 1);
  int guess = (bits * 1233) >> 12;  // about log10(2^bits)
  return guess + ((v | 1) >= kPow10[guess] ? 1 : 0);
}

// Writes the n decimal digits of v at out.
inline void put_digits(std::uint64_t v, int n, char* out) {
  char* p = out + n;
  if (v <= UINT32_MAX) {
    std::uint32_t w = static_cast<std::uint32_t>(v);
    while (w >= 100) {
      unsigned i = (w % 100) * 2;
      w /= 100;
      p -= 2;
      p[0] = kDigitPairs[i];
      p[1] = kDigitPairs[i + 1];
    }
    v = w;
  }
  while (v >= 100) {
    unsigned i = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    p -= 2;
    p[0] = kDigitPairs[i];
    p[1] = kDigitPairs[i + 1];
  }
  if (v >= 10) {
    unsigned i = static_cast<unsigned>(v) * 2;
    p[-2] = kDigitPairs[i];
    p[-1] = kDigitPairs[i + 1];
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
}

// The decimal sig·10^k laid out the way the interface has always seen numbers: no exponent for
// magnitudes in [10^lo, 10^hi), a ".0" on whole values, "1e16" / "1.5e-7" else. sig has no
// trailing zero, except with k = 0 for a whole value under 10^hi. Writes at most 32 bytes at o
// and returns the end.
char* lay_out(std::uint64_t sig, int k, int hi, int lo_exclusive, char* o) {
  int length = digit_count(sig);
  int kk = length + k;  // 10^(kk-1) <= v < 10^kk
  // Digits go straight to their place (a copy through a scratch buffer would stall on reading
  // back many small stores at once).
  if (0 <= k && kk <= hi) {
    put_digits(sig, length, o);
    o += length;
    for (int i = length; i < kk; ++i) *o++ = '0';
    *o++ = '.';
    *o++ = '0';
  } else if (0 < kk && kk <= hi) {
    put_digits(sig, length, o + 1);
    for (int i = 0; i < kk; ++i) o[i] = o[i + 1];
    o[kk] = '.';
    o += length + 1;
  } else if (lo_exclusive < kk && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -kk; ++i) *o++ = '0';
    put_digits(sig, length, o);
    o += length;
  } else {
    put_digits(sig, length, o + 1);
    o[0] = o[1];
    if (length > 1) {
      o[1] = '.';
      o += length + 1;
    } else {
      o += 1;
    }
    *o++ = 'e';
    int e = kk - 1;
    if (e < 0) {
      *o++ = '-';
      e = -e;
    }
    if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
    if (e >= 10) *o++ = static_cast<char>('0' + e / 10 % 10);
    *o++ = static_cast<char>('0' + e % 10);
  }
  return o;
}

// A positive double with few binary digits after its point (0.5, 0.75, a whole number) is
// exactly n·10^-f, f being that count of binary digits. When n < 2^53 every other decimal of as
// many digits or fewer lies at least 10^-f away while half its spacing is under 10^-f, so that
// exact form is the one shortest form that reads back: the general search is not needed.
// False when v is not of that kind.
inline bool exact_short_decimal(double v, std::uint64_t& sig, int& k) {
  static constexpr std::uint64_t kPow5[] = {1ULL,
                                            5ULL,
                                            25ULL,
                                            125ULL,
                                            625ULL,
                                            3125ULL,
                                            15625ULL,
                                            78125ULL,
                                            390625ULL,
                                            1953125ULL,
                                            9765625ULL,
                                            48828125ULL,
                                            244140625ULL,
                                            1220703125ULL,
                                            6103515625ULL,
                                            30517578125ULL,
                                            152587890625ULL,
                                            762939453125ULL,
                                            3814697265625ULL,
                                            19073486328125ULL,
                                            95367431640625ULL,
                                            476837158203125ULL,
                                            2384185791015625ULL};
  constexpr std::uint64_t kLimit = 1ULL << 53;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0) return false;  // subnormal
  const std::uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  const int zeros = __builtin_ctzll(mantissa);
  const int fraction_bits = 1075 - biased - zeros;  // v = (mantissa >> zeros) * 2^-fraction_bits
  if (fraction_bits <= 0) {
    if (v >= static_cast<double>(kLimit)) return false;
    sig = static_cast<std::uint64_t>(v);
    k = 0;
    return true;
  }
  if (fraction_bits >= static_cast<int>(std::size(kPow5))) return false;
  std::uint64_t n;
  if (__builtin_mul_overflow(mantissa >> zeros, kPow5[fraction_bits], &n) || n >= kLimit)
    return false;
  sig = n;  // odd times a power of 5: no trailing zero
  k = -fraction_bits;
  return true;
}

// The shortest digits that read back to v, laid out as lay_out does for magnitudes in
// [10^lo, 10^hi). v must be finite; writes at most 32 bytes and returns their count. The digits
// come from {fmt}'s Dragonbox (shortest, and nearest among the shortest), the same digits as Ryu.
template <class F>
std::size_t format_shortest(F v, int hi, int lo_exclusive, char* out) {
  char* o = out;
  if (std::signbit(v)) {
    *o++ = '-';
    v = -v;
  }
  if (v == 0) {
    std::memcpy(o, "0.0", 3);
    return static_cast<std::size_t>(o + 3 - out);
  }
  std::uint64_t sig;
  int k;
  if constexpr (std::is_same_v<F, double>) {
    if (exact_short_decimal(v, sig, k))
      return static_cast<std::size_t>(lay_out(sig, k, hi, lo_exclusive, o) - out);
  }
  auto dec = fmt::detail::dragonbox::to_decimal(v);
  sig = dec.significand;
  k = dec.exponent;
  return static_cast<std::size_t>(lay_out(sig, k, hi, lo_exclusive, o) - out);
}

std::size_t format_double(double v, char* out) {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  return format_shortest(v, 16, -5, out);
}

// Bytes that need an escape: controls, '"' and '\\'. 0 = none, 'u' = \u00xx, else the letter.
constexpr char kEscape[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u', 'u', 'u', 'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 0,   0,   '"', 0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\'};

// Appends into the caller's string through a raw cursor that the writing functions pass along by
// value (so it lives in a register): the string is grown ahead in large steps and cut to the
// written size at the end, and each step only checks that its few bytes fit.
class Sink {
 public:
  // `room`: the bytes made writable at once (each is set first, so a large room for a small value
  // costs a fill of it).
  explicit Sink(std::string& out, std::size_t room = 256) : out_(out) {
    std::size_t used = out_.size();
    out_.resize(used + room);
    start_ = used;
    end_ = out_.data() + out_.size();
  }
  char* begin() { return out_.data() + start_; }
  void finish(char* o) { out_.resize(static_cast<std::size_t>(o - out_.data())); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  [[gnu::always_inline]] char* ensure(char* o, std::size_t n) {
    if (__builtin_expect(static_cast<std::size_t>(end_ - o) < n, 0)) return grow(o, n);
    return o;
  }

 private:
  // Grows by what this sink has written so far, not by the whole string: a short value appended
  // to a large document would otherwise fill (and then cut off) the document's size each time.
  [[gnu::noinline]] char* grow(char* o, std::size_t n) {
    std::size_t used = static_cast<std::size_t>(o - out_.data());
    std::size_t size = used + std::max(n + 256, used - start_);
    out_.resize(size);
    end_ = out_.data() + size;
    return out_.data() + used;
  }

  std::string& out_;
  std::size_t start_;
  char* end_;
};

inline char* put_uint(std::uint64_t v, char* o) {
  int n = digit_count(v);
  put_digits(v, n, o);
  return o + n;
}

inline char* put_int(std::int64_t v, char* o) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *o++ = '-';
    u = 0 - u;
  }
  return put_uint(u, o);
}

inline std::uint64_t escape_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  std::uint64_t ctrl = (w - ones * 0x20) & ~w;
  std::uint64_t q = w ^ (ones * '"');
  std::uint64_t quote = (q - ones) & ~q;
  std::uint64_t b = w ^ (ones * '\\');
  std::uint64_t bs = (b - ones) & ~b;
  return (ctrl | quote | bs) & 0x8080808080808080ULL;
}

inline char* put_escape(unsigned char c, char* o) {
  static constexpr char kHex[] = "0123456789abcdef";
  char e = kEscape[c];
  o[0] = '\\';
  if (e == 'u') {
    o[1] = 'u';
    o[2] = '0';
    o[3] = '0';
    o[4] = kHex[c >> 4];
    o[5] = kHex[c & 0xF];
    return o + 6;
  }
  o[1] = e;
  return o + 2;
}

#if defined(__SSE2__)
// Writes a string of at most 16 bytes, given as the 16 bytes that start it, when it needs no
// escape: one 16-byte check and copy. False (nothing written) otherwise.
inline bool short_plain(__m128i w, std::size_t n, char*& o) {
  __m128i ctrl = _mm_cmplt_epi8(_mm_xor_si128(w, _mm_set1_epi8(static_cast<char>(0x80))),
                                _mm_set1_epi8(static_cast<char>(0x80 + 0x20)));
  __m128i special =
      _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\')));
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ctrl, special)));
  if (mask & ((1u << n) - 1)) return false;
  *o = '"';
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 1), w);
  o[n + 1] = '"';
  o += n + 2;
  return true;
}
#endif

// Plain runs are copied a word at a time; the sink always holds room for the rest of the text
// plus one word, so a word may be stored whole even where only part of it counts.
char* sink_string(std::string_view str, char* o, Sink& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(str.data());
  const auto* end = p + str.size();
  o = s.ensure(o, str.size() + 2 + 8);
  *o++ = '"';
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::memcpy(o, &w, 8);
      std::uint64_t m = escape_mask(w);
      if (m == 0) {
        p += 8;
        o += 8;
        continue;
      }
      std::size_t i = static_cast<std::size_t>(__builtin_ctzll(m) >> 3);
      p += i;
      o += i;
      break;
    }
    while (p < end && !kEscape[*p]) *o++ = static_cast<char>(*p++);
    if (p == end) break;
    o = s.ensure(o, 6 + static_cast<std::size_t>(end - p) + 1 + 8);
    o = put_escape(*p++, o);
  }
  *o++ = '"';
  return o;
}

char* sink_value(const Value& v, char* o, Sink& s);

// A string Value: a short one is read whole in one word-wide step (a Value's own 16 bytes, or a
// string block, which keeps 16 readable bytes past its end).
inline char* sink_value_string(const Value& v, char* o, Sink& s) {
  const std::string_view str = v.as_string();
#if defined(__SSE2__)
  if (str.size() <= 16) {
    o = s.ensure(o, 18);
    if (detail::ValueAccess::storage(v) == detail::kInline) {
      // The text starts at the Value's third byte.
      const __m128i w = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&v)), 2);
      if (short_plain(w, str.size(), o)) return o;
    } else if (short_plain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(str.data())),
                           str.size(), o)) {
      return o;
    }
  }
#endif
  return sink_string(str, o, s);
}

// Scalars are written in the container's own loop; only containers recurse.
[[gnu::always_inline]] inline char* sink_element(const Value& v, char* o, Sink& s) {
  switch (v.kind()) {
    case Kind::Int:
      return put_int(v.as_int(), s.ensure(o, 24));
    case Kind::UInt:
      return put_uint(v.as_uint(), s.ensure(o, 24));
    case Kind::Float:
      o = s.ensure(o, 40);
      return o + format_double(v.as_float(), o);
    case Kind::String:
      return sink_value_string(v, o, s);
    case Kind::Null:
      o = s.ensure(o, 4);
      std::memcpy(o, "null", 4);
      return o + 4;
    default:
      return sink_value(v, o, s);
  }
}

char* sink_value(const Value& v, char* o, Sink& s) {
  switch (v.kind()) {
    case Kind::Null:
      o = s.ensure(o, 4);
      std::memcpy(o, "null", 4);
      return o + 4;
    case Kind::Bool:
      o = s.ensure(o, 5);
      if (v.as_bool()) {
        std::memcpy(o, "true", 4);
        return o + 4;
      }
      std::memcpy(o, "false", 5);
      return o + 5;
    case Kind::Int:
      return put_int(v.as_int(), s.ensure(o, 24));
    case Kind::UInt:
      return put_uint(v.as_uint(), s.ensure(o, 24));
    case Kind::Float:
      o = s.ensure(o, 40);
      return o + format_double(v.as_float(), o);
    case Kind::String:
      return sink_value_string(v, o, s);
    case Kind::Array: {
      const ArrayRef a = v.as_array();
      o = s.ensure(o, 2);
      *o++ = '[';
      if (a.is_bytes()) {
        bool first = true;
        for (std::uint8_t b : a.bytes()) {
          o = s.ensure(o, 4);
          if (!first) *o++ = ',';
          first = false;
          o = put_uint(b, o);
        }
      } else {
        bool first = true;
        for (const Value& e : a) {
          if (!first) {
            o = s.ensure(o, 1);
            *o++ = ',';
          }
          first = false;
          o = sink_element(e, o, s);
        }
      }
      o = s.ensure(o, 1);
      *o++ = ']';
      return o;
    }
    case Kind::Object: {
      const ObjectRef obj = v.as_object();
      o = s.ensure(o, 2);
      *o++ = '{';
      bool first = true;
      for (const Member& m : obj) {
        if (!first) *o++ = ',';  // room left by the reservation below
        first = false;
        o = sink_value_string(m.key, o, s);
        o = s.ensure(o, 2);
        *o++ = ':';
        o = sink_element(m.value, o, s);
        o = s.ensure(o, 2);
      }
      *o++ = '}';
      return o;
    }
  }
  return o;
}

void write_compact(const Value& v, std::string& out) {
  Sink s(out);
  s.finish(sink_value(v, s.begin(), s));
}

void newline_indent(std::size_t depth, std::string& out) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

void write_indented(const Value& v, std::size_t depth, std::string& out) {
  if (v.is_array()) {
    const ArrayRef a = v.as_array();
    if (a.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i) out.push_back(',');
      newline_indent(depth + 1, out);
      write_indented(a[i], depth + 1, out);
    }
    newline_indent(depth, out);
    out.push_back(']');
  } else if (v.is_object()) {
    const ObjectRef o = v.as_object();
    if (o.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : o) {
      if (!first) out.push_back(',');
      first = false;
      newline_indent(depth + 1, out);
      write_string(k.as_string(), out);
      out.append(": ");
      write_indented(e, depth + 1, out);
    }
    newline_indent(depth, out);
    out.push_back('}');
  } else {
    write_compact(v, out);
  }
}

}  // namespace

void write_int(std::int64_t v, std::string& out) {
  char buf[24];
  out.append(buf, static_cast<std::size_t>(put_int(v, buf) - buf));
}

void write_uint(std::uint64_t v, std::string& out) {
  char buf[24];
  out.append(buf, static_cast<std::size_t>(put_uint(v, buf) - buf));
}

void write_double(double v, std::string& out) {
  char buf[40];
  out.append(buf, format_double(v, buf));
}

void write_float(float v, std::string& out) {
  char buf[40];
  std::size_t n = 4;
  if (std::isfinite(v))
    n = format_shortest(v, 13, -6, buf);
  else
    std::memcpy(buf, "null", 4);
  out.append(buf, n);
}

void write_string(std::string_view s, std::string& out) {
  // Room for the quoted text when nothing needs escaping, as the first thing it writes ensures.
  Sink sink(out, s.size() + 2 + 8);
  sink.finish(sink_string(s, sink.begin(), sink));
}

void write(const Value& v, std::string& out) { write_compact(v, out); }

std::string write(const Value& v) {
  // Written into a buffer that keeps its size between calls, then copied out once at its final
  // length, rather than growing a fresh string step by step.
  thread_local std::string scratch;
  scratch.clear();
  write_compact(v, scratch);
  std::string out(scratch);
  if (scratch.capacity() > (16u << 20)) std::string().swap(scratch);
  return out;
}

std::string write_pretty(const Value& v) {
  std::string out;
  write_indented(v, 0, out);
  return out;
}

}  // namespace tallow::json
