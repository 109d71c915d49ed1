/*
 * Checks the JSON parser from the outside, feeding text to parse() and comparing either the exact
 * syntax error or the resulting value tree. Rejected input goes mostly through parse_error, which
 * turns the thrown SyntaxError into a string, so wording, line and column are pinned together.
 * Accepted input is judged by kind, by typed accessors, or by passing the value to write() and
 * comparing the output, which makes many of these tests depend on the writer's compact format too.
 * Further tests stress nesting depth, the tree's memory blocks and a directory of fixture files.
 * The tests share no mutable state and can run in any order.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/writer.h"
#include "support/build_paths.h"

namespace tallow::json {
namespace {

// Returns the full what() text, position included. Input that parses yields "(parsed)", which
// equals none of the expected messages, so wrongly accepted text shows up as an ordinary mismatch.
// An exception of another type is not caught here and fails the calling test.
std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const SyntaxError& e) {
    return e.what();
  }
  return "(parsed)";
}

struct ErrorCase {
  // Built from a C string literal in these tables, so a case cannot contain a NUL byte: the
  // conversion would stop there.
  std::string text;
  std::string error;
};

TEST(Reader, SyntaxMessagesAndPositions) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\"a\", ]", "trailing comma at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e2147483648]", "number out of range at line 1 column 13"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"[\n1,\n2\n,]", "trailing comma at line 4 column 2"},
      {"{\"a\":1}\n\n  x", "trailing characters at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(Reader, ErrorKeepsMessageAndPositionApart) {
  try {
    parse("[1,]");
    FAIL();
  } catch (const SyntaxError& e) {
    EXPECT_EQ(e.message(), "trailing comma");
    EXPECT_EQ(e.line(), 1u);
    EXPECT_EQ(e.column(), 4u);
  }
}

// Text must be UTF-8: bytes that are not fail inside strings and are no JSON outside them.
TEST(Reader, InvalidUtf8) {
  // Inside a string the reported column is that of the closing quote, not of the bad byte: in the
  // second case 0xC3 is byte 5 and the error says 6. Outside a string the bad byte itself is
  // reported, as in the last case.
  const ErrorCase cases[] = {
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[\"ab\xc3\"]", "invalid unicode code point at line 1 column 6"},
      {"\"\xed\xa0\x80\"",
       "invalid unicode code point at line 1 column 5"},                  // an encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},  // overlong
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"[\xff]", "expected value at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error);
  // Well-formed three-byte and four-byte sequences must come through unchanged.
  EXPECT_EQ(parse("\"\xe6\x97\xa5\xf0\x9f\x98\x80\"").as_string(), "\xe6\x97\xa5\xf0\x9f\x98\x80");
}

TEST(Reader, NumbersAreClassifiedAsWritten) {
  struct Case {
    std::string text;
    // Decided by spelling and range. Without a fraction or exponent, a non-negative number is UInt
    // up to 2^64 - 1 and a negative one is Int down to -2^63; beyond those limits it becomes
    // Float. A fraction or exponent gives Float even for a whole value such as 3e2. "-0" is Float
    // because an integer would lose the sign.
    Kind kind;
    // What write() produces for the value, which can differ from the source: 3E+2 comes back as
    // 300.0.
    std::string written;
  };
  // The exponents 2147483648 and -2147483649 lie one step outside the signed 32-bit range. A zero
  // mantissa stays zero whatever the exponent, and a tiny value underflows to 0.0 instead of being
  // an error.
  const Case cases[] = {
      {"0", Kind::UInt, "0"},
      {"18446744073709551615", Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
      {"9223372036854775808", Kind::UInt, "9223372036854775808"},
      {"-1", Kind::Int, "-1"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
      {"-0", Kind::Float, "-0.0"},
      {"300.0", Kind::Float, "300.0"},
      {"3e2", Kind::Float, "300.0"},
      {"3E+2", Kind::Float, "300.0"},
      {"2.5", Kind::Float, "2.5"},
      {"1e-400", Kind::Float, "0.0"},
      {"0e2147483648", Kind::Float, "0.0"},
      {"1e-2147483649", Kind::Float, "0.0"},
      {"123456789012345678901234567890", Kind::Float, "1.2345678901234568e29"},
      {"0.1", Kind::Float, "0.1"},
      {"1.7976931348623157e308", Kind::Float, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    Value v = parse(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(write(v), c.written) << c.text;
  }
}

// Floating-point literals read as the double nearest to their decimal value, however long the
// literal or large its exponent, so every written float reads back bit for bit.
TEST(Reader, FloatsAreCorrectlyRounded) {
  struct Case {
    const char* text;
    double nearest;  // the nearest double, as a hexadecimal literal
    const char* written;
  };
  const Case cases[] = {
      {"13.456e78", 0x1.d0d5486bd1ff7p+262, "1.3456e79"},
      {"98765432109876543210e10", 0x1.8ee91033bff6cp+99,
       "9.876543210987654e29"},  // 20-digit mantissa
      {"9.109e-31", 0x1.279a9c8073d8bp-100, "9.109e-31"},
      {"0.1e-300", 0x1.124e63593f5e1p-1000, "1e-301"},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022, "2.225073858507201e-308"},
      {"8.988465674311579e307", 0x1.fffffffffffffp+1022, "8.988465674311579e307"},
      // Halfway between 1 and the next double: ties to even; a last digit more rounds up.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0, "1.0"},
      {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p+0,
       "1.0000000000000002"},
      {"2.4703282292062328e-324", 0x0.0000000000001p-1022, "5e-324"},  // just above half the least
      {"2.4703282292062327e-324", 0.0, "0.0"},
      {"-1e-400", -0.0, "-0.0"},
      {"1.7976931348623158e308", 0x1.fffffffffffffp+1023, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Value v = parse(c.text);
    // Asserted, not just expected, because the lines below read the value with as_float().
    ASSERT_EQ(v.kind(), Kind::Float);
    // Compares bit patterns because == treats 0.0 and -0.0 as equal, which would let a lost sign
    // in the "-1e-400" case pass.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_float()), std::bit_cast<std::uint64_t>(c.nearest));
    EXPECT_EQ(write(v), c.written);
    // Closes the loop: the shortened text from write() must parse to the same bits, so 1.3456e79
    // has to give the double that 13.456e78 gave.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(parse(write(v)).as_float()),
              std::bit_cast<std::uint64_t>(c.nearest));
  }
  // Past the largest double, halfway or more, is out of range.
  EXPECT_EQ(parse_error("1.7976931348623159e308"), "number out of range at line 1 column 22");
}

TEST(Reader, StringsAndEscapes) {
  EXPECT_EQ(parse(R"("a\"\\\/\b\f\n\r\t")").as_string(), "a\"\\/\b\f\n\r\t");
  // The last two escapes are a surrogate pair that must merge into one code point: 0x10000 + (0x3D
  // << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
  EXPECT_EQ(parse(R"("\u00e9\u65e5\uD83D\uDE00")").as_string(),
            "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
  // The expected string is built by count, since the literal "\0" would convert to an empty
  // string.
  EXPECT_EQ(parse(R"("\u0000")").as_string(), std::string(1, '\0'));
  // DEL is accepted raw; the control characters refused in strings end at 0x1F.
  EXPECT_EQ(parse("\"\x7f\"").as_string(), "\x7f");
}

// A first string that fills the tree's first block to its last byte, then a container after it:
// the container's aligned place must not be taken inside the full block.
TEST(Reader, ContainerAfterAStringThatFillsTheFirstBlock) {
  // The text is n + 8 bytes long, so 4089 gives 4097, one more than 4096, and 2097144 gives
  // exactly 2 MiB.
  for (std::size_t n : {std::size_t{100}, std::size_t{4089}, std::size_t{1} << 20,
                        std::size_t{2097144}}) {
    const std::string text = "{\"k\":\"" + std::string(n, 'x') + "\"}";
    const Value v = parse(text);
    ASSERT_NE(v.find("k"), nullptr);
    EXPECT_EQ(v.find("k")->as_string().size(), n);
  }
}

TEST(Reader, ObjectsKeepByteOrderAndTheLastOfRepeatedKeys) {
  Value v = parse(R"({"b":1,"a":2,"B":3,"b":4})");
  // Byte order puts "B" (0x42) before "a" (0x61), and the repeated "b" appears once with its later
  // value 4.
  EXPECT_EQ(write(v), R"({"B":3,"a":2,"b":4})");
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(v.find("b")->as_uint(), 4u);
  EXPECT_EQ(v.find("c"), nullptr);
}

TEST(Reader, NestingLimit) {
  // 127 open containers is the deepest nesting accepted; the 128th opening bracket fails.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_NO_THROW(parse(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level adds 5 bytes, so the 128th brace is byte 127 * 5 + 1 = 636. The objects are left
  // unclosed, which does not matter because the limit is hit first.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(Reader, WhitespaceIsOnlyTheFourJsonCharacters) {
  EXPECT_NO_THROW(parse(" \t\r\n[ 1 , 2 ]\n"));
  EXPECT_EQ(parse_error("\f1"), "expected value at line 1 column 1");
  EXPECT_EQ(parse_error("\xef\xbb\xbf{}"),
            "expected value at line 1 column 1");  // a byte order mark
}

// JSONTestSuite: accept every y_ case, refuse every n_ case, survive every i_ case.
TEST(Reader, JsonTestSuite) {
  namespace fs = std::filesystem;
  fs::path dir = tallow::testing::fixtures_dir() / "json" / "JSONTestSuite" / "test_parsing";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Binary mode keeps line endings and stray bytes exactly as stored.
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    // Only SyntaxError counts as a refusal. Another exception leaves the loop and fails the test,
    // for i_ files as well, whose outcome is otherwise not checked.
    bool ok = true;
    std::string error;
    try {
      parse(text);
    } catch (const SyntaxError& e) {
      ok = false;
      error = e.what();
    }
    if (name.starts_with("y_")) {
      EXPECT_TRUE(ok) << name << ": " << error;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(ok) << name;
    }
    ++seen;
  }
  // Guards against a nearly empty fixture directory, where the loop would pass having checked
  // almost nothing.
  EXPECT_GT(seen, 300);
}

}  // namespace
}  // namespace tallow::json

namespace tallow::json {
namespace {

// Byte arrays take unaligned room in the tree's block; an object placed right after one, with
// less than its alignment left in the block, must go to a new block instead of past the end.
TEST(JsonReaderArena, ObjectsAfterByteArraysNearABlockEndStayInBounds) {
  // Each step lengthens seven strings by one byte, shifting where the final object falls relative
  // to the end of a block.
  for (int filler = 0; filler < 64; ++filler) {
    std::string text = "[";
    for (int i = 0; i < 7; ++i) {
      text += R"({"command":"set","path":"/licenses/A)" + std::to_string(i) + R"(","props":{"value":")" +
              std::string(static_cast<std::size_t>(filler), 'x') + R"("}},)";
    }
    text += R"({"props":{"value":[1,2,3]}}])";
    // Text and output can match exactly because the input has no spaces and its keys are already
    // in byte order: command, path, props.
    EXPECT_EQ(write(parse(text)), text) << filler;
  }
  // The case that was found: the last object's placement ran past its block.
  std::string found = "[";
  for (int i = 3; i <= 8; ++i)
    found += R"({"command":"set","path":"/licenses/A)" + std::to_string(i) +
             R"(","props":{"value":"x"}},)";
  found += R"({"command":"set","path":"/licenses/A1","props":{"value":[1]}}])";
  EXPECT_EQ(write(parse(found)), found);
}

}  // namespace
}  // namespace tallow::json
