/*
 * Checks the DOCX parser against packages built in memory, with no fixture files. Body XML made by
 * para, repeat or by hand goes through package, which wraps it into a zip, and parse_docx_bytes
 * turns that into a ParsedDocument. The tests then compare its sections, plain text, title and
 * metadata as strings, or look at the kind and message of the error thrown. The variant that takes
 * a path is called just for a file that does not exist.
 */
#include "docparse/docx.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "docparse/section_testing.h"
#include "json/codec.h"
#include "support/zip_builder.h"

namespace tallow::docparse {
namespace {

// Spliced into the root element by package. It declares the w prefix alone, so the case with r:id
// on a hyperlink also relies on the parser accepting an undeclared prefix.
const char* kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// An empty style or text leaves out its element altogether. The text goes in unescaped, so it must
// already be valid XML, and xml:space keeps blanks that belong to the test, as in the heading of
// two spaces.
std::string para(std::string_view text, std::string_view style = "") {
  std::string p = "<w:p>";
  if (!style.empty()) p += R"(<w:pPr><w:pStyle w:val=")" + std::string(style) + R"("/></w:pPr>)";
  if (!text.empty()) p += R"(<w:r><w:t xml:space="preserve">)" + std::string(text) + "</w:t></w:r>";
  return p + "</w:p>";
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Without core the docProps/core.xml part is left out while the relationship naming it stays, so
// those tests also expect a dangling target to do no harm. The document target starts with a slash
// and the core target does not, so the package holds both forms.
std::string package(const std::string& body, std::optional<std::string> core = std::nullopt) {
  testing::ZipBuilder zip;
  zip.add("[Content_Types].xml", "<Types/>");
  zip.add(
      "_rels/.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/word/document.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
      "</Relationships>");
  zip.add("word/document.xml", std::string("<w:document ") + kW + "><w:body>" + body +
                                   "<w:sectPr/></w:body></w:document>");
  if (core) zip.add("docProps/core.xml", *core);
  return zip.build();
}

TEST(Docx, WalksParagraphsHeadingsAndTables) {
  struct Case {
    std::string body;
    // One line per section as level|title|text. A dash means the section has no title, while
    // nothing between the bars means its title is empty.
    const char* sections;
    const char* plain;
    std::optional<std::string> title;
    const char* paragraphs;
  };
  // Two cells: the first holds c1 and an empty paragraph, the second c2 and a nested table.
  // Between "one" and "two" the expected count is 5: one, c1, the empty paragraph, c2 and two. The
  // nested paragraph adds neither text nor count.
  const std::string table =
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p><w:p/></w:tc>"
      "<w:tc><w:p><w:r><w:t>c2</w:t></w:r></w:p><w:tbl><w:tr><w:tc>" +
      para("nested") + "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>";
  // Style names match whatever their case or inner space, but Heading7 and Title are body text.
  // The title is the first level 1 heading, even a blank one, and otherwise the plain text, so a
  // lone Heading2 gives "Sub text". Deleted text, moved-away text and field instructions vanish,
  // while inserted text and field results stay. The 200000 nested tags would exhaust the stack of
  // a walker that recursed per level. A content control around whole paragraphs yields nothing,
  // though one inside a paragraph keeps its text.
  const Case cases[] = {
      {"", "", "", std::nullopt, "0"},
      {para("just text") + para("more"), "0|-|just text more\n", "just text more", "just text more",
       "2"},
      {para("before") + para("Intro", "Heading1") + para("body"), "0|-|before\n1|Intro|body\n",
       "before Intro body", "Intro", "3"},
      {para("A", "heading 1") + para("B", "HEADING2"), "1|A|\n2|B|\n", "A B", "A", "2"},
      {para("  ", "Heading1") + para("x"), "1||x\n", "x", "", "2"},
      {para("Sub", "Heading2") + para("text"), "2|Sub|text\n", "Sub text", "Sub text", "2"},
      {para("Not", "Heading7") + para("T", "Title"), "0|-|Not T\n", "Not T", "Not T", "2"},
      {para("one") + table + para("two"), "0|-|one c1 c2 two\n", "one c1 c2 two", "one c1 c2 two",
       "5"},
      {R"(<w:p><w:r><w:t xml:space="preserve">The design of </w:t></w:r><w:hyperlink r:id="rId9">)"
       R"(<w:r><w:t>Debian GNU/Linux</w:t></w:r></w:hyperlink><w:r><w:t xml:space="preserve"> )"
       R"(comes from </w:t></w:r><w:hyperlink><w:r><w:t>Unix</w:t></w:r></w:hyperlink></w:p>)",
       "0|-|The design of Debian GNU/Linux comes from Unix\n",
       "The design of Debian GNU/Linux comes from Unix",
       "The design of Debian GNU/Linux comes from Unix", "1"},
      {R"(<w:p><w:fldSimple w:instr="PAGE"><w:r><w:t>7</w:t></w:r></w:fldSimple><w:smartTag>)"
       R"(<w:r><w:t xml:space="preserve"> tag</w:t></w:r></w:smartTag><w:sdt><w:sdtPr>)"
       R"(<w:alias w:val="alias"/></w:sdtPr><w:sdtContent><w:r><w:t xml:space="preserve"> control)"
       R"(</w:t></w:r></w:sdtContent></w:sdt><w:ins><w:r><w:t xml:space="preserve"> inserted)"
       R"(</w:t></w:r></w:ins><w:moveTo><w:r><w:t xml:space="preserve"> moved</w:t></w:r>)"
       R"(</w:moveTo></w:p>)",
       "0|-|7 tag control inserted moved\n", "7 tag control inserted moved",
       "7 tag control inserted moved", "1"},
      {R"(<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:delText>x</w:delText></w:r>)"
       R"(<w:del><w:r><w:delText>gone</w:delText><w:t>gone too</w:t></w:r></w:del><w:moveFrom>)"
       R"(<w:r><w:t>moved away</w:t></w:r></w:moveFrom><w:r><w:fldChar w:fldCharType="begin"/>)"
       R"(</w:r><w:r><w:instrText xml:space="preserve"> HYPERLINK "x" </w:instrText></w:r><w:r>)"
       R"(<w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t xml:space="preserve"> result</w:t>)"
       R"(</w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)",
       "0|-|a b c result\n", "a b c result", "a b c result", "1"},
      {R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:hyperlink><w:r><w:t>Linked</w:t>)"
       R"(</w:r></w:hyperlink></w:p>)" +
           para("body"),
       "1|Linked|body\n", "Linked body", "Linked", "2"},
      {"<w:p>" + repeat("<w:smartTag>", 200000) + "<w:r><w:t>deep</w:t></w:r>" +
           repeat("</w:smartTag>", 200000) + "</w:p>",
       "0|-|deep\n", "deep", "deep", "1"},
      {R"(<w:sdt><w:sdtContent>)" + para("control") + "</w:sdtContent></w:sdt>", "", "",
       std::nullopt, "0"},
  };
  for (const Case& c : cases) {
    const ParsedDocument doc = parse_docx_bytes(package(c.body));
    EXPECT_EQ(sections_of(doc), c.sections) << c.body;
    EXPECT_EQ(doc.plain_text, c.plain) << c.body;
    EXPECT_EQ(doc.title, c.title) << c.body;
    // at throws on an absent key, so the count must be there even for an empty body, as "0".
    EXPECT_EQ(doc.metadata.at("paragraph_count"), c.paragraphs) << c.body;
  }
}

TEST(Docx, CorePropertiesAsStored) {
  const std::string core =
      R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
      R"(xmlns:dcterms="http://purl.org/dc/terms/"><dc:title> Report </dc:title>)"
      R"(<dc:creator>Ann &amp; Bo</dc:creator><dc:subject>s</dc:subject>)"
      R"(<dcterms:created>2024-01-02T03:04:05Z</dcterms:created><dcterms:modified></dcterms:modified>)"
      "</cp:coreProperties>";
  // The heading competes with the stored title, which must win with its outer blanks kept.
  const ParsedDocument doc = parse_docx_bytes(package(para("H", "Heading1"), core));
  EXPECT_EQ(doc.title, " Report ");
  // Comparing the whole object also shows what is left out: the subject has no key, and neither
  // does the empty modified date.
  EXPECT_EQ(json::to_text(doc.metadata),
            R"({"author":"Ann & Bo","created":"2024-01-02T03:04:05Z","docx_title":" Report ",)"
            R"("paragraph_count":"1"})");
  // Broken core properties are as good as none.
  EXPECT_EQ(parse_docx_bytes(package(para("H", "Heading1"), "<oops>")).title, "H");
}

TEST(Docx, PackageFailuresAreDocxErrors) {
  // Returns the message, or a marker that matches none of the expectations below, so input that
  // parses by mistake fails the test too.
  auto error_of = [](std::string bytes) -> std::string {
    try {
      parse_docx_bytes(std::move(bytes));
    } catch (const DocParseError& e) {
      EXPECT_EQ(e.kind(), DocParseErrorKind::Docx);
      return e.what();
    }
    return "(no error)";
  };
  EXPECT_TRUE(error_of("not a zip").starts_with("DOCX 解析失败: zip: ")) << error_of("not a zip");
  EXPECT_EQ(error_of(testing::ZipBuilder().add("a.txt", "x").build()),
            "DOCX 解析失败: missing part word/document.xml");
  // The extra paragraph stays open, so the closing body tag that package appends does not match it
  // and the XML is malformed.
  const std::string broken = package(para("x") + "<w:p>");
  EXPECT_TRUE(error_of(broken).starts_with("DOCX 解析失败: word/document.xml: "))
      << error_of(broken);
  // A zip keeps its central directory at the end, so half the bytes lose it. Just the common
  // prefix is compared, which leaves the detail open.
  std::string truncated = package(para("x"));
  truncated.resize(truncated.size() / 2);
  EXPECT_TRUE(error_of(truncated).starts_with("DOCX 解析失败: ")) << error_of(truncated);

  base::TempDir dir = base::TempDir::create();
  try {
    // A file that cannot be read is an Io error, unlike bytes that were read but make no valid
    // package.
    parse_docx(dir.path() / "missing.docx");
    ADD_FAILURE();
  } catch (const DocParseError& e) {
    EXPECT_EQ(e.kind(), DocParseErrorKind::Io);
  }
}

}  // namespace
}  // namespace tallow::docparse
