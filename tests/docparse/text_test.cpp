/*
 * Checks the text helpers the converters share: decoding bytes by mark, by detection or by a named
 * encoding or code page, collapsing white space, splitting paths and reading whole files. Most
 * tests are tables of input and expected output, written as raw bytes wherever the encoding is the
 * point. Malformed input is expected to decode with replacement characters, while a file that
 * cannot be read or is too large throws.
 */
#include "docparse/text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "docparse/csv.h"
#include "docparse/document.h"
#include "docparse/plain_text.h"
#include "support/build_paths.h"

namespace tallow::docparse {
namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// a missing fixture shows up as a wrong encoding label.
std::string fixture(const std::string& name) {
  std::ifstream in(tallow::testing::fixtures_dir().string() + "/docparse/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DecodeTextBytes, ByteOrderMarksChooseTheirEncoding) {
  // Cases with zero bytes give their length, or the literal would end early. In the emoji case the
  // units D83D and DE00 join to U+1F600. The label names the first mark even where a second one
  // decides the decoding: UTF-8 followed by a UTF-16 mark is still reported as UTF-8.
  struct Case {
    std::string bytes, text;
    std::string_view label;
  } cases[] = {
      {"\xEF\xBB\xBF", "", "UTF-8 (BOM)"},
      {"\xEF\xBB\xBFhi \xE6\x95\xB0", "hi 数", "UTF-8 (BOM)"},
      {"\xFF\xFE", "", "UTF-16 LE (BOM)"},
      {std::string("\xFF\xFEh\0i\0", 6), "hi", "UTF-16 LE (BOM)"},
      {std::string("\xFF\xFEh\0i", 5), "h\xEF\xBF\xBD", "UTF-16 LE (BOM)"},  // odd byte
      {std::string("\xFE\xFF\0h\0i", 6), "hi", "UTF-16 BE (BOM)"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "😀", "UTF-16 LE (BOM)"},
      {std::string("\xFF\xFE\x3D\xD8h\0", 6), "\xEF\xBF\xBDh",
       "UTF-16 LE (BOM)"},  // lone surrogate
      // A second mark right after the first is removed and decides what follows.
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "x", "UTF-8 (BOM)"},
      {std::string("\xEF\xBB\xBF\xFF\xFEx\0", 7), "x", "UTF-8 (BOM)"},
      {"\xEF\xBB\xBF\xFF", "\xEF\xBF\xBD", "UTF-8 (BOM)"},
  };
  for (const Case& c : cases) {
    const DecodedText d = decode_text_bytes(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.encoding, c.label);
  }
}

TEST(DecodeTextBytes, DetectsLegacyEncodingsByWhatwgNames) {
  struct Case {
    const char* file;
    std::string_view label;
  } cases[] = {{"text/gb18030.txt", "gb18030"},
               {"text/shift_jis.txt", "Shift_JIS"},
               {"text/windows1251.txt", "windows-1251"},
               {"text/utf8.txt", "UTF-8"}};
  // Holds the same text as the GB18030 file, so that decoding can be compared in full; the other
  // two legacy files are checked by their first words.
  const std::string utf8 = fixture("text/utf8.txt");
  for (const Case& c : cases) {
    const DecodedText d = decode_text_bytes(fixture(c.file));
    EXPECT_EQ(d.encoding, c.label) << c.file;
    if (c.label == "gb18030") {
      EXPECT_EQ(d.text, utf8);
    }
  }
  EXPECT_TRUE(decode_text_bytes(fixture("text/shift_jis.txt")).text.starts_with("日本語の"));
  EXPECT_TRUE(decode_text_bytes(fixture("text/windows1251.txt")).text.starts_with("Это текст"));
}

// Pure ASCII gives no hint of an encoding and gets the web's fallback label, not UTF-8. The plain
// text converter reports the same for an empty file.
TEST(DecodeTextBytes, AsciiAndEmptyInputAreWindows1252) {
  EXPECT_EQ(decode_text_bytes("").encoding, "windows-1252");
  EXPECT_EQ(decode_text_bytes("plain ascii text\n").encoding, "windows-1252");
  EXPECT_EQ(decode_text_bytes("plain ascii text\n").text, "plain ascii text\n");
}

TEST(DecodeTextBytes, MalformedInputNeverFails) {
  const std::string junk = "\xFF\xFE\xFD\x80\x81 abc \xC0\xAF";
  // Tries each tail of the bytes, the empty one included. The first begins with a UTF-16 LE mark
  // and the later ones have none, so both ways of choosing an encoding meet bad bytes.
  for (std::size_t i = 0; i <= junk.size(); ++i) {
    const DecodedText d = decode_text_bytes(junk.substr(i));
    // "replacement" is the WHATWG encoding that turns a whole input into one error character, so
    // as a detected label it would lose the text.
    EXPECT_NE(d.encoding, "replacement");
    EXPECT_FALSE(d.encoding.empty());
  }
  EXPECT_EQ(whatwg_decode("a\xFF", "UTF-8"), "a\xEF\xBF\xBD");
  EXPECT_EQ(whatwg_decode("caf\xE9", "windows-1252"), "café");
}

TEST(CodePageDecoder, DecodesTheCodePagesLegacyWorkbooksName) {
  struct Case {
    std::uint16_t code_page;
    std::string bytes, text;
  } cases[] = {
      {936, "\xC4\xE3\xBA\xC3 ok", "你好 ok"},
      {936, "\x80", "€"},             // the one byte GBK adds to GB2312
      {936, "\xC4", "\xEF\xBF\xBD"},  // a lead byte cut off
      {950, "\xA4\xA4\xA4\xE5", "中文"},
      {932, "\x93\xFA\x96\x7B\xB1", "日本ｱ"},  // a half-width kana is one byte
      {949, "\xC7\xD1\xB1\xDB", "한글"},
      {1252, "caf\xE9 \x80 \x9C", "café € œ"},
      {1250, "\x8A\xE8", "Šč"},
      {1251, "\xCF\xF0\xE8", "При"},
      {874, "\xA1", "ก"},
      {437, "\x82\xB0", "é░"},
      {10000, "\x8E", "é"},
      {32768, "\x8E", "é"},
      {367, "plain", "plain"},
      {1200, "caf\xE9", "café"},  // UTF-16 has no byte strings: read as 1252
      {9999, "caf\xE9", "café"},
      {936, "", ""},
      // Every other page served, by a byte Latin-1 reads otherwise: a converter name ICU does
      // not know would read as Latin-1.
      {720, "\xE4", "غ"}, {737, "\x80\xE4", "Αϊ"}, {775, "\x80\xE4", "Ćõ"},
      {850, "\x80\xE4", "Çõ"}, {852, "\x80\xE4", "Çń"}, {855, "\x80\xE4", "ђС"},
      {857, "\x80\xE4", "Çõ"}, {858, "\x80\xE4", "Çõ"}, {860, "\x80\xE4", "ÇΣ"},
      {861, "\x80\xE4", "ÇΣ"}, {862, "\x80\xE4", "אΣ"}, {863, "\x80\xE4", "ÇΣ"},
      {864, "\x80\xE4", "°ﻟ"}, {865, "\x80\xE4", "ÇΣ"}, {866, "\x80\xE4", "Аф"},
      {869, "\xE4", "κ"}, {1253, "\x80\xE4", "€δ"}, {1254, "\x80\xD0", "€Ğ"},
      {1255, "\x80\xE4", "€ה"}, {1256, "\x80\xE4", "€ن"}, {1257, "\x80\xC1", "€Į"},
      {1258, "\x80\xDD", "€Ư"}, {10006, "\x80\xE4", "Äδ"}, {10007, "\x80\xE4", "Ад"},
      {10029, "\x80\xE4", "Äš"}, {10081, "\x80\xE4", "Ä‰"}, {32769, "\x80\x9C", "€œ"},
  };
  for (const Case& c : cases) {
    CodePageDecoder decoder(c.code_page);
    EXPECT_EQ(decoder.decode(c.bytes), c.text) << c.code_page;
    // A second call on the same decoder must give the same result. For the lone lead byte C4, a
    // decoder that kept it pending would join it to the next input.
    EXPECT_EQ(decoder.decode(c.bytes), c.text) << c.code_page << ", again";
  }
}

// Texts far longer than one conversion step come out whole, a character split between two steps
// included (GBK's two bytes become three, which no step size divides).
TEST(DecodeTextBytes, LongLegacyTextsConvertWhole) {
  struct Case {
    std::string unit, encoding, utf8;
  };
  const Case cases[] = {
      {"caf\xE9 ", "windows-1252", "café "},
      {"\xD6\xD0\xCE\xC4", "GBK", "中文"},
  };
  for (const Case& c : cases) {
    std::string bytes, expected;
    // Makes 300,000 bytes of windows-1252 and 240,000 of GBK, each growing to 360,000 bytes of
    // UTF-8.
    for (int i = 0; i < 60'000; ++i) {
      bytes += c.unit;
      expected += c.utf8;
    }
    EXPECT_EQ(whatwg_decode(bytes, c.encoding), expected) << c.encoding;
  }
}

TEST(CollapseWhitespace, RunsBecomeOneSpaceAndEndsAreTrimmed) {
  // Literals are split after an escape where the next letter is a hex digit: "\xA0b" would be read
  // as one escape. No-break space, ideographic space, line separator and next line count as white
  // space; zero width space and U+FEFF do not. A byte that is not valid UTF-8 passes through
  // unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  a  b\t\tc\r\nd  ", "a b c d"},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8"
       "d\xC2\x85"
       "e",
       "a b c d e"},
      {"a\xE2\x80\x8B"
       "b\xEF\xBB\xBF"
       "c",
       "a\xE2\x80\x8B"
       "b\xEF\xBB\xBF"
       "c"},  // not white space
      {"x\x0B\x0Cy", "x y"},
      {"bad\xFF  byte", "bad\xFF byte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(collapse_whitespace(in), out);
}

TEST(PathParts, StemAndExtensionFollowTheDispatchRule) {
  // No extension and an empty one differ: "README" has none, "memo." has "". A leading dot starts
  // a name, not an extension, and a trailing slash or "/." is ignored. Case is kept, and a stem
  // that is not UTF-8 gives no value although its extension still does.
  struct Case {
    const char* path;
    std::optional<std::string> extension, stem;
  } cases[] = {
      {"notes.txt", "txt", "notes"},        {"/a/b/a.b.CSV", "CSV", "a.b"},
      {".md", std::nullopt, ".md"},         {"memo.", "", "memo"},
      {"README", std::nullopt, "README"},   {"dir/..", std::nullopt, std::nullopt},
      {"dir/file.md/", "md", "file"},       {"dir/file.md/.", "md", "file"},
      {"/", std::nullopt, std::nullopt},    {"", std::nullopt, std::nullopt},
      {"bad\xFF.txt", "txt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(path_stem_text(c.path), c.stem) << c.path;
  }
}

TEST(ReadWholeFile, RefusesFilesPastTheCapWithoutReadingThem) {
  const base::TempDir dir = base::TempDir::create();
  const std::filesystem::path huge = dir.path() / "huge.csv";
  { std::ofstream(huge).put('a'); }
  // One byte past the limit, the smallest size refused. The file had to exist first, since
  // resizing does not create it.
  std::filesystem::resize_file(huge, kMaxWholeFileBytes + 1);  // sparse: no disk used
  // Both converters must give the same message, which comes from the shared reader and not from
  // their own parsing.
  for (const auto& convert : {parse_plain_text, parse_csv}) {
    try {
      convert(huge);
      FAIL();
    } catch (const DocParseError& e) {
      EXPECT_STREQ(e.what(), "文件读取失败: file too large (limit 1073741824 bytes)");
    }
  }
}

TEST(ReadWholeFile, ReportsTheSystemErrorAsIo) {
  try {
    // Linux lets a directory be opened for reading but refuses to read from it, so this covers a
    // failure after the open.
    read_whole_file(tallow::testing::fixtures_dir());
    FAIL();
  } catch (const DocParseError& e) {
    EXPECT_STREQ(e.what(), "文件读取失败: Is a directory (os error 21)");
  }
}

}  // namespace
}  // namespace tallow::docparse
