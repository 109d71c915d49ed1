#include "json/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/reader.h"

namespace tallow::json {
namespace {

std::string f64(double v) {
  std::string s;
  write_double(v, s);
  return s;
}

std::string f32(float v) {
  std::string s;
  write_float(v, s);
  return s;
}

TEST(Writer, DoubleLayout) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.25, "0.25"},
      {0.75, "0.75"},
      {0.0009765625, "0.0009765625"},
      {0x1p-20, "9.5367431640625e-7"},
      {-3.125, "-3.125"},
      {9007199254740991.0, "9007199254740991.0"},
      {4503599627370495.5, "4503599627370495.5"},
      {1234.5, "1234.5"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {0.0001, "0.0001"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.v), c.text) << c.text;
}

TEST(Writer, FloatLayout) {
  EXPECT_EQ(f32(0.1f), "0.1");
  EXPECT_EQ(f32(1.0f), "1.0");
  EXPECT_EQ(f32(16777216.0f), "16777216.0");
  EXPECT_EQ(f32(1e12f), "1000000000000.0");
  EXPECT_EQ(f32(1e13f), "1e13");
  EXPECT_EQ(f32(1e-6f), "0.000001");
  EXPECT_EQ(f32(1e-7f), "1e-7");
  EXPECT_EQ(f32(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(f32(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(Writer, Integers) {
  std::string s;
  write_int(std::numeric_limits<std::int64_t>::min(), s);
  s += ' ';
  write_int(-7, s);
  s += ' ';
  write_uint(std::numeric_limits<std::uint64_t>::max(), s);
  s += ' ';
  write_uint(0, s);
  EXPECT_EQ(s, "-9223372036854775808 -7 18446744073709551615 0");
}

TEST(Writer, StringEscapes) {
  std::string s;
  write_string(std::string("q\"b\\\b\t\n\f\r\x01\x1f/\xc3\xa9\x7f") + std::string(1, '\0'), s);
  EXPECT_EQ(s, "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\xc3\xa9\x7f\\u0000\"");
  // Long plain runs go through the word-at-a-time scan.
  std::string plain(100, 'x');
  std::string t;
  write_string(plain + "\n" + plain, t);
  EXPECT_EQ(t, "\"" + plain + "\\n" + plain + "\"");
}

// Short strings inside values go through a 16-byte check; escapes at every place of it.
TEST(Writer, ShortStringsInValues) {
  for (std::size_t n = 0; n <= 17; ++n) {
    std::string plain(n, 'a');
    EXPECT_EQ(write(Value(plain)), "\"" + plain + "\"");
    for (std::size_t at = 0; at < n; ++at) {
      for (char c : {'"', '\\', '\x1f', '\n'}) {
        std::string s = plain;
        s[at] = c;
        std::string want;
        write_string(s, want);
        EXPECT_EQ(write(Value(s)), want) << n << " " << at;
        EXPECT_EQ(parse(want).as_string(), s);
      }
    }
  }
  EXPECT_EQ(write(Value("\xc3\xa9\x7f")), "\"\xc3\xa9\x7f\"");
}

// Checks that d's text reads back to d and holds the digits of the standard library's shortest
// form.
void expect_shortest_digits(double d) {
  std::string s;
  write_double(d, s);
  EXPECT_EQ(std::strtod(s.c_str(), nullptr), d) << s;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string digits;
  for (char c : sci.substr(0, sci.find('e')))
    if (c >= '0' && c <= '9') digits += c;
  std::string mine;
  for (char c : s.substr(0, s.find('e')))
    if (c >= '0' && c <= '9') mine += c;
  mine.erase(0, mine.find_first_not_of('0'));
  if (s.find('e') == std::string::npos && s.ends_with(".0"))
    mine.erase(mine.find_last_not_of('0') + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  while (mine.size() > 1 && mine.back() == '0') mine.pop_back();
  EXPECT_EQ(mine, digits) << s << " / " << sci;
}

std::uint64_t next_random(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// The digits are the shortest that read back, as the standard library's shortest form gives: for
// any bit pattern, and for values with few binary digits after the point (halves, quarters, whole
// numbers up to and past 2^53), which take a shorter way to their digits.
TEST(Writer, DoublesAgreeWithShortestDigits) {
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = next_random(x);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) expect_shortest_digits(d);
  }
  for (int i = 0; i < 20000; ++i) {
    const int fraction_bits = static_cast<int>(next_random(x) % 30);
    const int width = 1 + static_cast<int>(next_random(x) % 56);
    const std::uint64_t n = next_random(x) >> (64 - width);
    if (n == 0) continue;  // zero's text is in the layout table
    const double d = std::ldexp(static_cast<double>(n), -fraction_bits);
    expect_shortest_digits(d);
    expect_shortest_digits(-d);
  }
  for (double d : {9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 4503599627370495.5,
                   1125899906842623.75, 0x1p-22, 0x1.fffffffffffffp-1, 2.384185791015625e-7}) {
    expect_shortest_digits(d);
  }
}

TEST(Writer, CompactValues) {
  Object o;
  o.set("z", Value(Array{Value(1), Value(-2), Value(2.5), Value(nullptr), Value(true)}));
  o.set("a", Value("x"));
  o.set("m", Value(Object{}));
  o.set("e", Value(Array{}));
  EXPECT_EQ(write(Value(o)), R"({"a":"x","e":[],"m":{},"z":[1,-2,2.5,null,true]})");
  EXPECT_EQ(write(Value(std::numeric_limits<double>::infinity())), "null");
}

TEST(Writer, Pretty) {
  Value v = parse(R"({"b":[1,{"c":null}],"a":{},"e":[],"d":"x"})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"d\": \"x\",\n"
            "  \"e\": []\n"
            "}");
  EXPECT_EQ(write_pretty(Value(3)), "3");
  EXPECT_EQ(write_pretty(Value(Array{})), "[]");
}

TEST(Writer, RoundTripKeepsValues) {
  const char* text = R"({"a":[1,-1,0.5,1e-7,18446744073709551615,"\u0001é"],"b":{"c":false}})";
  Value v = parse(text);
  EXPECT_EQ(parse(write(v)), v);
  EXPECT_EQ(parse(write_pretty(v)), v);
}

// Objects are written in key order, the last of a repeated key winning, however often and from
// however many threads a parsed tree is read, and in copies of it: the order a small object
// works out on its first read is kept with it.
TEST(Writer, KeyOrderHoldsOnEveryReadOfAParsedTree) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"id":1,"title":2,"size":3})", R"({"id":1,"size":3,"title":2})"},
      {R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3})"},
      {R"({"c":1,"b":2,"c":3,"a":4})", R"({"a":4,"b":2,"c":3})"},
      // Keys that agree in their first eight bytes, and a key that is a prefix of another.
      {R"({"abcdefghZ":1,"abcdefgh":2,"abcdefghA":3,"abcdefgh\u0000":4})",
       R"({"abcdefgh":2,"abcdefgh\u0000":4,"abcdefghA":3,"abcdefghZ":1})"},
      {R"({"é":1,"z":2,"e":3,"报告":4})", R"({"e":3,"z":2,"é":1,"报告":4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Value outer = parse(std::string("[") + c.text + "]");
    const std::string list = std::string("[") + c.written + "]";
    EXPECT_EQ(write(outer), list);
    EXPECT_EQ(write(outer), list);
    const Value inner = outer.as_array()[0];  // a copy with contents of its own
    EXPECT_EQ(write(inner), c.written);
    EXPECT_EQ(write(inner), c.written);
  }

  // Objects of 2 to 33 members, keys in reverse, read by eight threads at once, then copied.
  std::string text = "[";
  std::string written = "[";
  for (int n = 2; n <= 33; ++n) {
    text += n > 2 ? ",{" : "{";
    written += n > 2 ? ",{" : "{";
    for (int i = n - 1; i >= 0; --i)
      text += fmt::format("{}\"k{:02}\":{}", i < n - 1 ? "," : "", i, i);
    for (int i = 0; i < n; ++i) written += fmt::format("{}\"k{:02}\":{}", i ? "," : "", i, i);
    text += "}";
    written += "}";
  }
  text += "]";
  written += "]";
  const Value tree = parse(text);
  std::vector<std::string> outs(8);
  std::vector<std::thread> threads;
  for (std::string& out : outs) threads.emplace_back([&tree, &out] { out = write(tree); });
  for (std::thread& t : threads) t.join();
  for (const std::string& out : outs) EXPECT_EQ(out, written);
  for (std::size_t i = 0; i < tree.as_array().size(); ++i) {
    const Value copied = tree.as_array()[i];
    EXPECT_EQ(write(copied), write(tree.as_array()[i]));
  }
}

}  // namespace
}  // namespace tallow::json
