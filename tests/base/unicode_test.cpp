#include "base/unicode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tallow::base {
namespace {

TEST(Unicode, LowerCasesFully) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"Report.PDF", "report.pdf"},
      {"İstanbul", "i\xCC\x87stanbul"},  // dotted capital I: i + combining dot above (root locale)
      {"IŞIK", "işik"},                  // no Turkish rules: I -> i, not dotless ı
      {"ẞ", "ß"},
      {"ΟΔΟΣ ΣΑ", "οδος σα"},  // final sigma at word end, medial sigma elsewhere
      {"ÀÉÎÕÜ Ǆ", "àéîõü ǆ"},
      {"𐐀😀", "𐐨😀"},  // Deseret capital (astral) and an emoji
      {"ＡＢＣ", "ａｂｃ"},
      {"季度报告-12.pdf", "季度报告-12.pdf"},  // nothing to map: ICU never asked
      {"会议Ä.md", "会议ä.md"},
      {"ǅ", "ǆ"},  // title case maps too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.out) << c.in;
    // Told unchanged only where it is.
    if (is_lower_case(c.in)) {
      EXPECT_EQ(std::string_view(c.in), std::string_view(c.out)) << c.in;
    }
  }
  EXPECT_TRUE(is_lower_case("季度报告-12.pdf"));
  EXPECT_FALSE(is_lower_case("Report.pdf"));
  EXPECT_FALSE(is_lower_case("ΟΔΟΣ"));
  // Ill-formed bytes pass through untouched.
  EXPECT_EQ(to_lower("A\xFF"
                     "B\xC3"),
            "a\xFF"
            "b\xC3");
}

TEST(Unicode, TrimsWhiteSpaceOnly) {
  const std::string ws =
      " \t\n\v\f\r\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
      "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  const std::string body =
      "\xE2\x80\x8B"
      "a b\xE3\x80\x80"
      "c\xEF\xBB\xBF";  // ZWSP, BOM: not White_Space
  const std::string text = ws + body + ws;
  EXPECT_EQ(trim(text), body);
  EXPECT_EQ(trim_start(text), body + ws);
  EXPECT_EQ(trim_end(text), ws + body);
  EXPECT_EQ(trim(ws), "");
  EXPECT_EQ(trim_end(ws), "");
  EXPECT_EQ(trim(""), "");
  // A stray continuation byte or a cut sequence is not blank.
  EXPECT_EQ(trim_end("a\x80 "), "a\x80");
  EXPECT_EQ(trim_end("a\xE3\x80 "), "a\xE3\x80");
  EXPECT_EQ(trim_start(" \xA0"
                       "b"),
            "\xA0"
            "b");
}

TEST(Unicode, CountsAndValidity) {
  struct Case {
    std::string text;
    std::size_t code_points, utf16;
    bool valid;
  };
  const Case cases[] = {
      {"", 0, 0, true},
      {"abc", 3, 3, true},
      {"é中😀", 3, 4, true},
      {"👩‍👩‍👧", 5, 8, true},  // one grapheme, five code points
      {"\xED\xA0\x80", 3, 3, false},       // encoded surrogate: three ill-formed units
      {"\xF4\x90\x80\x80", 4, 4, false},   // above U+10FFFF
      {"\xC0\xAF", 2, 2, false},           // overlong
      {"a\xE4\xB8", 2, 2, false},          // cut sequence: one unit
      {"\xF0\x9F\x98", 1, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_point_count(c.text), c.code_points) << c.text;
    EXPECT_EQ(utf16_length(c.text), c.utf16) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
  }
}

// The validity check reads sixteen bytes at a time: each sequence, well-formed or not, is tried
// at every offset within and across those blocks, and random bytes rich in lead and continuation
// bytes are checked against a walk with decode_utf8.
TEST(Unicode, ValidityAgreesWithTheDecoderAtEveryOffset) {
  const auto decodes = [](const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
      const Utf8Step step = decode_utf8(text, pos);
      if (!step.valid) return false;
      pos += step.length;
    }
    return true;
  };
  const char* const pieces[] = {"a",
                                "\xC2\x80",
                                "\xDF\xBF",
                                "\xE0\xA0\x80",
                                "\xEF\xBF\xBF",
                                "\xED\x9F\xBF",
                                "\xF0\x90\x80\x80",
                                "\xF4\x8F\xBF\xBF",
                                "\xC1\xBF",
                                "\xE0\x9F\xBF",
                                "\xED\xA0\x80",
                                "\xF0\x8F\xBF\xBF",
                                "\xF4\x90\x80\x80",
                                "\xF5\x80\x80\x80",
                                "\xFF",
                                "\x80",
                                "\xBF\xBF",
                                "\xC2",
                                "\xE4\xB8",
                                "\xF0\x9F\x98",
                                "\xE4\xB8\xAD\xAD",
                                "\xC2\xC2\x80"};
  for (const char* piece : pieces) {
    for (std::size_t at = 0; at < 40; ++at) {
      for (const char* filler : {"x", "\xE4\xB8\xAD"}) {
        std::string text;
        while (text.size() < at) text += filler;
        text += piece;
        const std::size_t before = text.size();
        while (text.size() < before + at % 19) text += filler;
        EXPECT_EQ(is_valid_utf8(text), decodes(text)) << at << " " << text;
      }
    }
  }
  const unsigned char alphabet[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                    0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEF,
                                    0xF0, 0xF4, 0xF5, 0xFF, 0xB8, 0xAD, 0x98, 0x80};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t length = rng() % 70;
    if (round % 2) {  // mostly well-formed: pieces, the first eight of them valid
      while (text.size() < length) text += pieces[rng() % (round % 3 ? 8 : std::size(pieces))];
    } else {
      text.resize(length);
      for (char& c : text) c = static_cast<char>(alphabet[rng() % std::size(alphabet)]);
    }
    ASSERT_EQ(is_valid_utf8(text), decodes(text)) << round;
  }
}

TEST(Unicode, CutsNeverSplitACharacter) {
  const std::string text = "aé中😀b";  // 1 + 2 + 3 + 4 + 1 bytes; 1 + 1 + 1 + 2 + 1 UTF-16 units
  const char* by_bytes[] = {"",     "a",    "a",    "aé",    "aé",     "aé",    "aé中",
                            "aé中", "aé中", "aé中", "aé中😀", "aé中😀b", "aé中😀b"};
  for (std::size_t n = 0; n < std::size(by_bytes); ++n)
    EXPECT_EQ(cut_to_bytes(text, n), by_bytes[n]) << n;
  const char* by_points[] = {"", "a", "aé", "aé中", "aé中😀", "aé中😀b", "aé中😀b"};
  for (std::size_t n = 0; n < std::size(by_points); ++n)
    EXPECT_EQ(cut_to_code_points(text, n), by_points[n]) << n;
  const char* by_units[] = {"", "a", "aé", "aé中", "aé中", "aé中😀", "aé中😀b", "aé中😀b"};
  for (std::size_t n = 0; n < std::size(by_units); ++n)
    EXPECT_EQ(cut_to_utf16_units(text, n), by_units[n]) << n;

  // Every cut of every length is a prefix that stays well-formed.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    EXPECT_TRUE(is_valid_utf8(cut_to_bytes(text, n)));
    EXPECT_LE(cut_to_bytes(text, n).size(), n);
  }
  // Ill-formed units are kept whole.
  EXPECT_EQ(cut_to_bytes("ab\xE4\xB8", 3), "ab");
  EXPECT_EQ(cut_to_bytes("ab\xE4\xB8", 4), "ab\xE4\xB8");
}

TEST(Unicode, LossyConversionReplacesEachIllFormedUnit) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                    // cut-off sequence at the end
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // surrogate bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.in)));
  }
}

TEST(Unicode, DecodesAndEncodesRoundTrip) {
  for (char32_t c : {U'\0', U'A', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000',
                     U'\xFFFD', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string s;
    append_utf8(c, s);
    Utf8Step step = decode_utf8(s, 0);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, c);
    EXPECT_EQ(step.length, s.size());
  }
}

}  // namespace
}  // namespace tallow::base
