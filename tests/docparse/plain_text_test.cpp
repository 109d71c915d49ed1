/*
 * Feeds small files of exact bytes to the plain text converter and compares the title, text,
 * sections and metadata that come back. The fixture writes each file into its temporary directory
 * and hands the path to the converter, mostly directly and once through the dispatcher. Between
 * them the tests fix the block size of 100 lines, the cap of 1000 lines, the encoding labels and
 * the text of the error for a missing file.
 */
#include "docparse/plain_text.h"

#include <gtest/gtest.h>

#include "docparse/dispatch.h"
#include "support/temp_files.h"

namespace tallow::docparse {
namespace {

class PlainText : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return files_.write(name, bytes);
  }
  testing::TempFiles files_;
};

// Both ends are included and each line ends in a newline, so lines(1, 100) fills one block of 100
// exactly.
std::string lines(int from, int to, const std::string& word = "line") {
  std::string s;
  for (int i = from; i <= to; ++i) s += word + std::to_string(i) + "\n";
  return s;
}

std::vector<std::string> titles(const ParsedDocument& doc) {
  std::vector<std::string> out;
  for (const auto& s : doc.sections) out.push_back(s.title.value_or("-"));
  return out;
}

TEST_F(PlainText, EmptyFile) {
  const ParsedDocument doc = parse_plain_text(write("empty.txt", ""));
  EXPECT_EQ(json::to_text(doc),
            R"({"mime":"text/plain","kind":"txt","title":"empty","plain_text":"","sections":[],)"
            R"("metadata":{"byte_count":"0","encoding":"windows-1252","line_count":"0"}})");
}

TEST_F(PlainText, BomOnlyFiles) {
  ParsedDocument doc = parse_plain_text(write("bom.txt", "\xEF\xBB\xBF"));
  EXPECT_EQ(doc.metadata["encoding"], "UTF-8 (BOM)");
  EXPECT_EQ(doc.metadata["byte_count"], "3");
  EXPECT_EQ(doc.plain_text, "");
  doc = parse_plain_text(write("bom16.txt", "\xFF\xFE"));
  EXPECT_EQ(doc.metadata["encoding"], "UTF-16 LE (BOM)");
}

TEST_F(PlainText, SectionsOfHundredLinesKeepTheirNumbersOverBlankBlocks) {
  std::string text = lines(1, 100) + std::string(100, '\n') + lines(201, 250);
  const ParsedDocument doc = parse_plain_text(write("gap.log", text));
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"第 1 段", "第 3 段"}));
  EXPECT_EQ(doc.title, "gap");
  EXPECT_EQ(doc.metadata.at("line_count"), "250");
  EXPECT_EQ(doc.plain_text, doc.sections[0].text + " " + doc.sections[1].text);
  EXPECT_TRUE(doc.sections[1].text.starts_with("line201 line202"));
}

TEST_F(PlainText, CutsAtThousandLines) {
  ParsedDocument doc = parse_plain_text(write("a.txt", lines(1, 1000)));
  EXPECT_EQ(doc.metadata.count("truncated"), 0u);
  EXPECT_EQ(doc.sections.size(), 10u);
  doc = parse_plain_text(write("b.txt", lines(1, 1001)));
  EXPECT_EQ(doc.metadata["line_count"], "1001");
  EXPECT_EQ(doc.metadata["truncated"], "true");
  EXPECT_EQ(doc.metadata["max_lines"], "1000");
  EXPECT_EQ(doc.sections.size(), 10u);
  EXPECT_TRUE(doc.plain_text.ends_with("line1000"));
}

TEST_F(PlainText, LineEndingsAndWhiteSpace) {
  const ParsedDocument crlf = parse_plain_text(write("crlf.txt", "a\r\nb\r\nc"));
  const ParsedDocument lf = parse_plain_text(write("lf.txt", "a\nb\nc\n"));
  EXPECT_EQ(crlf.metadata.at("line_count"), "3");
  EXPECT_EQ(lf.metadata.at("line_count"), "3");
  EXPECT_EQ(crlf.plain_text, lf.plain_text);
  // A lone carriage return ends no line, so this counts as one.
  const ParsedDocument cr = parse_plain_text(write("cr.txt", "a\rb\rc"));
  EXPECT_EQ(cr.metadata.at("line_count"), "1");
  const ParsedDocument ws = parse_plain_text(write("ws.txt",
                                                   "one\t\ttwo   three\xC2\xA0"
                                                   "four\xE3\x80\x80"
                                                   "five\n\n\n"));
  EXPECT_EQ(ws.plain_text, "one two three four five");
}

TEST_F(PlainText, Utf16FileWithOddTailAndDispatch) {
  // The length is given because the zero bytes would end a plain literal: two bytes of mark, four
  // for "hi", and one left over that becomes U+FFFD.
  const auto path = write("notes.log", std::string("\xFF\xFEh\0i\0!", 7));
  const ParsedDocument doc = parse_document_file(path);
  EXPECT_EQ(doc.plain_text, "hi\xEF\xBF\xBD");
  EXPECT_EQ(doc.title, "notes");
  EXPECT_EQ(doc.kind, DocumentKind::Txt);
}

TEST_F(PlainText, MissingFileIsIo) {
  try {
    parse_plain_text(files_.path() / "missing.txt");
    FAIL();
  } catch (const DocParseError& e) {
    EXPECT_STREQ(e.what(), "文件读取失败: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace tallow::docparse
