/*
 * Checks how CSV bytes become a ParsedDocument, both as a whole through parse_csv and as a row and
 * column window through parse_csv_range. Each test writes its own small file through the fixture,
 * converts it, and compares the joined plain text and the string-valued metadata. The expected
 * counts treat the first record as a header: it supplies the column count and is left out of the
 * row count, while blank lines count as no record.
 */
#include "docparse/csv.h"

#include <gtest/gtest.h>

#include "support/temp_files.h"

namespace tallow::docparse {
namespace {

class Csv : public ::testing::Test {
 protected:
  // Bytes go to disk as given, so tests control line ends, quotes and byte order marks exactly.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return files_.write(name, bytes);
  }
  testing::TempFiles files_;
};

// The first option stays empty; these tests vary only the window. Rows are counted from the first
// record after the header.
TabularRangeOptions window(std::uint64_t start_row, std::uint64_t row_limit,
                           std::uint64_t start_col, std::uint64_t col_limit) {
  return {std::nullopt, start_row, row_limit, start_col, col_limit};
}

// Five records give a row_count of 4 because the header is not counted, and col_count stays 3, the
// header's width, although one record has five fields. The CR and LF sit in separate literals but
// form one line end, and the LF after them is a blank line that yields nothing. A line break
// inside quotes becomes a space in the text, and a quote left open ends with the file.
TEST_F(Csv, QuotingLineEndsAndUnevenRecords) {
  const auto path = write("q.csv",
                          "name,note,n\r\n"
                          "\"Smith, J\",\"said \"\"hi\"\"\nthen left\",1\r"
                          "\n\n"
                          "short\n"
                          "a,b,c,d,e\n"
                          "x\"y,\"open\"tail,\"unclosed");
  const ParsedDocument doc = parse_csv(path);
  EXPECT_EQ(doc.plain_text,
            "name note n Smith, J said \"hi\" then left 1 short a b c d e x\"y opentail unclosed");
  EXPECT_EQ(doc.metadata.at("row_count"), "4");
  EXPECT_EQ(doc.metadata.at("col_count"), "3");
  EXPECT_EQ(doc.title, "q");
  ASSERT_EQ(doc.sections.size(), 1u);
  EXPECT_EQ(doc.sections[0].title, "CSV");
}

// Of h0 to h59 the first 50 stay, so h49 is the last and h50 must be missing. Of r0 to r249 the
// first 200 stay, so r199 comes just before the truncation note.
TEST_F(Csv, CapsAtTwoHundredRecordsAndFiftyFields) {
  std::string text;
  for (int c = 0; c < 60; ++c) text += (c ? ",h" : "h") + std::to_string(c);
  text += "\n";
  for (int r = 0; r < 250; ++r) text += "r" + std::to_string(r) + "\n";
  const ParsedDocument doc = parse_csv(write("big.csv", text));
  EXPECT_EQ(doc.metadata.at("row_count"), "200");
  EXPECT_EQ(doc.metadata.at("col_count"), "50");
  EXPECT_TRUE(doc.plain_text.ends_with("r199 …(后续行已截断)"));
  EXPECT_EQ(doc.plain_text.find("h50"), std::string::npos);
}

TEST_F(Csv, EmptyFile) {
  const auto path = write("e.csv", "");
  ParsedDocument doc = parse_csv(path);
  EXPECT_EQ(doc.plain_text, "");
  EXPECT_EQ(doc.metadata.at("row_count"), "0");
  EXPECT_EQ(doc.metadata.at("col_count"), "0");
  doc = parse_csv_range(path, window(0, 200, 0, 50));
  EXPECT_EQ(doc.metadata.at("total_rows"), "0");
  EXPECT_EQ(doc.metadata.at("total_cols"), "0");
  EXPECT_EQ(doc.metadata.at("rows_returned"), "0");
  EXPECT_EQ(doc.metadata.at("range_applied"), "CSV[0:0, 0:0]");
}

TEST_F(Csv, RangeWindows) {
  const auto path = write("r.csv", "a,b,c,d\n1,2,3,4\n\n5,6,7,8\n9,10,11,12\n");
  // The header is in the text only when the window starts at row 0. A limit of 0 acts as 1:
  // window(0, 0, 1, 2) gives header cells b c and one row, 2 3. A start past the data is reported
  // unchanged while the column end stops at the width, hence 300:4.
  struct Case {
    TabularRangeOptions options;
    std::string text, rows_returned, range;
  } cases[] = {
      {window(0, 200, 0, 50), "a b c d 1 2 3 4 5 6 7 8 9 10 11 12", "3", "CSV[0:3, 0:4]"},
      {window(1, 200, 0, 50), "5 6 7 8 9 10 11 12", "2", "CSV[1:3, 0:4]"},
      {window(0, 0, 1, 2), "b c 2 3", "1", "CSV[0:1, 1:3]"},
      {window(1, 1, 0, 0), "5", "1", "CSV[1:2, 0:1]"},
      {window(9, 5, 300, 5), "", "0", "CSV[9:9, 300:4]"},
  };
  for (const Case& c : cases) {
    const ParsedDocument doc = parse_csv_range(path, c.options);
    EXPECT_EQ(doc.plain_text, c.text);
    EXPECT_EQ(doc.metadata.at("total_rows"), "3");
    EXPECT_EQ(doc.metadata.at("total_cols"), "4");
    EXPECT_EQ(doc.metadata.at("rows_returned"), c.rows_returned);
    EXPECT_EQ(doc.metadata.at("range_applied"), c.range);
  }
}

TEST_F(Csv, Utf16WithBomConvertsLikeUtf8) {
  const std::string utf8 = "名前,数\n山田,3\n";
  std::string utf16 = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    // This sample is all in the Basic Multilingual Plane.
    unsigned char b = utf8[i];
    char32_t c;
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
    c = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
    // Each continuation byte adds six bits: E5 90 8D gives 5, then 0x150, then 0x540D, stored low
    // byte first as 0D 54.
    for (int k = 1; k < n; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
    i += n;
  }
  const ParsedDocument a = parse_csv(write("a.csv", utf8));
  const ParsedDocument b = parse_csv(write("b.csv", utf16));
  EXPECT_EQ(a.plain_text, b.plain_text);
  EXPECT_EQ(b.metadata.at("encoding"), "UTF-16 LE (BOM)");
}

TEST_F(Csv, MissingFileIsIo) {
  try {
    parse_csv(files_.path() / "none.csv");
    FAIL();
  } catch (const DocParseError& e) {
    EXPECT_EQ(e.kind(), DocParseErrorKind::Io);
  }
}

}  // namespace
}  // namespace tallow::docparse
