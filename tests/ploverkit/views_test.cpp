// The document views kept in the reply (text and annotated), element reads by path, and the
// open and save checks.
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "ploverkit/ploverkit_testing.h"

namespace tallow::ploverkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::Workspace;

// A wrong exit is recorded with the tool's error text but does not stop the test: the output still
// comes back, so the caller's own checks run on whatever was printed.
CliOutput ok(const std::vector<std::string>& args) {
  CliOutput r = run_cli(args);
  EXPECT_EQ(r.exit, Exit::Done) << r.err;
  return r;
}

// The "data" of a --json reply.
json::Value data_of(const std::vector<std::string>& args) {
  // Callers put --json in the arguments themselves. Going through ok() means that a reply read
  // this way must also come with Exit::Done, even when its data reports problems in the document.
  const CliOutput r = ok(args);
  const json::Value reply = json::parse(r.out);
  EXPECT_TRUE(reply.find("success")->as_bool());
  // The member is copied out, since `reply` ends with this function. Both "success" and "data"
  // must be in the reply, because the pointers from find are used directly.
  return *reply.find("data");
}

// A member that is absent or no string gives a marker instead of a null dereference: a missing
// "mode" reads as "<mode?>", so the failed comparison names the key.
std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? std::string(m->as_string()) : "<" + std::string(key) + "?>";
}

// Replaces one part of a fixture and keeps the others as they were. A part name the fixture does
// not have is appended, which the validation test uses to add "extra/blob.bin".
std::filesystem::path with_part(Workspace& ws, const std::string& fixture, const std::string& as,
                                const std::string& part, const std::string& xml) {
  return ws.files.write(as, testing::with_parts(testing::fixture(fixture), {{part, xml}}));
}

// Wraps `body` as the whole main part, followed by an empty section. Both the w and w14 prefixes
// are declared here, so a body may hold w14 checkboxes without declaring anything. The package is
// named made.docx on every call, so use a second name if one workspace needs two.
std::filesystem::path word_with_body(Workspace& ws, const std::string& body) {
  return with_part(
      ws, "licenses.docx", "made.docx", "word/document.xml",
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
      R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml"><w:body>)" +
          body + R"(<w:sectPr/></w:body></w:document>)");
}

// A cell line as the fill-position recognition reads the annotated sheet text.
const std::regex kCellLine(R"(^\s*([A-Z]+\d+):\s*\[(.*?)\]\s*(?:→|->)\s*(\w+)(?:\s*(?:⚿|\|)\s*(\w+))?)");

// The plain text of one document of each kind is checked first. The workbook's text then serves as
// the reference for the JSON reply and for the line limit.
TEST(PloverkitTextView, EachKindReadsAsLinesAndPagesSelectSlidesOrSheets) {
  Workspace ws;
  const std::string docx = ws.copy("licenses.docx").string();
  const std::string xlsx = ws.copy("licenses.xlsx").string();
  const std::string pptx = ws.copy("licenses.pptx").string();

  const std::string word = ok({"view", docx, "text"}).out;
  EXPECT_THAT(word, StartsWith("GNU General Public License\nPreamble\n"));
  EXPECT_THAT(word, HasSubstr(" | Free Software Foundation\n"));

  const std::string sheet = ok({"view", xlsx, "text"}).out;
  // Cells are joined by tabs and rows by line breaks, under a heading line that carries the
  // sheet's name.
  EXPECT_THAT(sheet, StartsWith("=== Sheet: licenses ===\nName\tVersion\tLicense\nGPL-3\t1\tcopyleft\n"));
  EXPECT_THAT(sheet, HasSubstr("\t21\n"));  // the formula's result; the empty C8 adds no tab

  // With page 2 selected the output opens at that slide's heading, and the second check makes sure
  // slide 1 was left out and not just moved.
  const std::string deck = ok({"view", pptx, "text", "--page", "2"}).out;
  EXPECT_THAT(deck, StartsWith("=== Slide 2 ===\n"));
  EXPECT_THAT(deck, Not(HasSubstr("=== Slide 1 ===")));
  EXPECT_THAT(deck, HasSubstr("No discrimination"));

  // The same text in a JSON reply, and the first lines only on request.
  const json::Value data = data_of({"view", xlsx, "text", "--json"});
  EXPECT_EQ(text_member(data, "mode"), "text");
  EXPECT_EQ(text_member(data, "content"), sheet);
  // The sheet text has nine lines, the heading and eight rows, so a limit of 2 leaves 7 for the
  // closing note. A limit of 9 is exactly the length and must give the text unchanged, with no
  // note.
  EXPECT_EQ(ok({"view", xlsx, "text", "--max-lines", "2"}).out,
            "=== Sheet: licenses ===\nName\tVersion\tLicense\n... (7 more lines)\n");
  EXPECT_EQ(ok({"view", xlsx, "text", "--max-lines", "9"}).out, sheet);
}

// Two kinds of refusal are kept apart. An option the mode does not take, a mode that is not served
// or a line limit of 0 is a usage error; a page list that cannot be read, or pages asked of a Word
// document's text, fails the command.
TEST(PloverkitTextView, RefusesWhatItCannotHonour) {
  Workspace ws;
  const std::string docx = ws.copy("licenses.docx").string();
  const std::string pptx = ws.copy("licenses.pptx").string();
  struct Case {
    std::vector<std::string> args;
    Exit exit;
    // A fragment of the message, so the wording around it may change without breaking the case.
    std::string err;
  } cases[] = {
      {{"view", docx, "text", "--page", "1"}, Exit::Failed, "keeps no pages"},
      {{"view", pptx, "text", "--page", "3-1"}, Exit::Failed, "invalid page list: 3-1"},
      {{"view", pptx, "text", "--page", "0"}, Exit::Failed, "invalid page list"},
      {{"view", pptx, "text", "--page", "1,,2"}, Exit::Failed, "invalid page list"},
      {{"view", pptx, "text", "--max-lines", "0"}, Exit::Usage, "--max-lines"},
      {{"view", docx, "annotated", "--max-lines", "5"}, Exit::Usage, "text content only"},
      {{"view", docx, "pdf", "--out", "x.pdf", "--page", "1"}, Exit::Usage, "no --page"},
      {{"view", docx, "html", "--page", "1"}, Exit::Usage, "no --page"},
      {{"view", docx, "sketch"}, Exit::Usage, "not served"},
      {{"view", pptx, "svg", "--max-lines", "3"}, Exit::Usage, "no --max-lines"},
      {{"view", docx, "stats", "--page", "1"}, Exit::Usage, "no --page"},
  };
  for (const Case& c : cases) {
    const CliOutput r = run_cli(c.args);
    // The mode is the third argument and labels a failure, so a new case needs at least three
    // arguments.
    EXPECT_EQ(r.exit, c.exit) << c.args[2] << " " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[2];
  }
}

// For a workbook the annotated content is a single string, unlike the object a Word document
// gives. It is split into lines here and each cell line is matched against kCellLine, so a change
// in the line format shows up where the recognition would stop reading it.
TEST(PloverkitAnnotatedView, SheetLinesReadBackUnderTheRecognitionsLineRule) {
  Workspace ws;
  const json::Value data = data_of({"view", ws.copy("licenses.xlsx").string(), "annotated", "--json"});
  EXPECT_EQ(text_member(data, "mode"), "annotated");
  const std::string content = text_member(data, "content");
  EXPECT_THAT(content, StartsWith("=== Sheet: licenses ===\n  A1: [Name] → string\n"));
  EXPECT_THAT(content, HasSubstr("  B2: [1] → number\n"));
  // A formula cell shows its result between the brackets, while the type after the arrow still
  // says that it is a formula.
  EXPECT_THAT(content, HasSubstr("  B8: [21] → formula\n"));
  std::size_t cells = 0;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    // Sheet headings are no cell lines and would fail the pattern, so they are passed over and not
    // counted.
    if (line.starts_with("===")) continue;
    // An expectation and not an assertion, so one run lists every line that does not match.
    EXPECT_TRUE(std::regex_search(line, kCellLine)) << line;
    ++cells;
  }
  EXPECT_EQ(cells, 23u);  // 8 rows of 3, less the empty C8 that the sheet does not hold
}

// One small sheet gathers the cells that could break the line format: a merge, an empty cell, a
// bracket and a line break inside a value, and a boolean.
TEST(PloverkitAnnotatedView, MergedAndEmptyCellsAndAwkwardValues) {
  Workspace ws;
  // A1:B1 merged (B1 is covered), C1 an empty styled cell, A2 a value with a bracket and a line
  // break, B2 an inline string, C2 a boolean.
  const auto book = with_part(
      ws, "licenses.xlsx", "form.xlsx", "xl/worksheets/sheet1.xml",
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>申请人</t></is></c><c r="B1" s="0"/><c r="C1" s="0"/></row>)"
      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>a]b&#10;c</t></is></c><c r="B2" t="inlineStr"><is><t>x</t></is></c>)"
      R"(<c r="C2" t="b"><v>1</v></c></row>)"
      R"(</sheetData><mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells></worksheet>)");
  // The whole output is compared, because what is absent matters too: covered B1 gets no line and
  // its merge is marked on A1. C1 has no value but is held by the sheet, so it is listed as empty.
  // The line break in A2 becomes a space, which keeps the cell on one line, and the stored boolean
  // 1 prints as TRUE.
  const CliOutput r = ok({"view", book.string(), "annotated"});
  EXPECT_EQ(r.out,
            "=== Sheet: licenses ===\n"
            "  A1: [申请人] → string ⚿ merged\n"
            "  C1: [] → empty ⚿ empty\n"
            "  A2: [a]b c] → string\n"
            "  B2: [x] → string\n"
            "  C2: [TRUE] → boolean\n");
  std::smatch m;
  // The match keeps iterators into this string, so it has to be a named variable that lives as
  // long as `m`. The value group is lazy, yet the bracket after "a" does not end it: the pattern
  // wants an arrow next and finds "b", so the group grows until the bracket before the arrow,
  // giving "a]b c".
  const std::string line = "  A2: [a]b c] → string";
  ASSERT_TRUE(std::regex_search(line, m, kCellLine));
  EXPECT_EQ(m[2].str(), "a]b c");
}

// One document feeds all the checks: a heading, a paragraph with a label, an underlined blank and
// a date control, and a table of two rows on a three-column grid with a horizontal span, a
// vertical merge and a checkbox. The indices and paths expected below depend on that order, so
// adding a block in the middle shifts them.
TEST(PloverkitAnnotatedView, WordContentCarriesRunsTablesOnTheGridAndContentControls) {
  Workspace ws;
  const auto doc = word_with_body(
      ws,
      R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>申请表</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>姓名：</w:t></w:r>)"
      R"(<w:r><w:rPr><w:u w:val="single"/></w:rPr><w:t xml:space="preserve">　　____  </w:t></w:r>)"
      R"(<w:sdt><w:sdtPr><w:alias w:val="日期"/><w:tag w:val="date"/><w:date/></w:sdtPr>)"
      R"(<w:sdtContent><w:r><w:t>2026-12-17</w:t></w:r></w:sdtContent></w:sdt></w:p>)"
      R"(<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>)"
      R"(<w:tr><w:tc><w:tcPr><w:gridSpan w:val="2"/><w:shd w:fill="D9D9D9"/></w:tcPr>)"
      R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>地址</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:tcPr><w:vMerge w:val="restart"/></w:tcPr><w:p/></w:tc></w:tr>)"
      R"(<w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p>)"
      R"(<w:sdt><w:sdtPr><w:tag w:val="ok"/><w14:checkbox><w14:checked w14:val="1"/></w14:checkbox></w:sdtPr>)"
      R"(<w:sdtContent><w:r><w:t>☒</w:t></w:r></w:sdtContent></w:sdt></w:p></w:tc>)"
      R"(<w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)");
  // Copied by value, because the object data_of returns is gone at the end of this statement. The
  // array references below point into this copy.
  const json::Value content = *data_of({"view", doc.string(), "annotated", "--json"}).find("content");
  const auto& paragraphs = content.find("paragraphs")->as_array();
  // Paragraphs inside table cells are not in this list, so only the two at body level count. The
  // assertion guards the indexing that follows.
  ASSERT_EQ(paragraphs.size(), 2u);
  EXPECT_TRUE(paragraphs[0].find("is_heading")->as_bool());
  EXPECT_EQ(paragraphs[0].find("heading_level")->as_int(), 1);
  // This paragraph names no style of its own and is reported as "Normal".
  EXPECT_EQ(text_member(paragraphs[1], "style_name"), "Normal");
  // Paths count from one while the list counts from zero, so entry 1 is p[2].
  EXPECT_EQ(text_member(paragraphs[1], "path"), "/body/p[2]");
  std::vector<std::string> runs;
  for (const json::Value& run : paragraphs[1].find("runs")->as_array())
    runs.push_back(text_member(run, "text") + (run.find("bold")->as_bool() ? " bold" : "") +
                   (run.find("is_underline_blank")->as_bool() ? " blank" : ""));
  // The text inside the date control is a run of the paragraph like the others. The underlined run
  // keeps its two trailing spaces, which with the space before the mark makes three in the
  // expected string.
  EXPECT_THAT(runs, ElementsAre("姓名： bold", "　　____   blank", "2026-12-17"));

  const auto& tables = content.find("tables")->as_array();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].find("row_count")->as_int(), 2);
  // The width comes from the grid: neither row has to hold three separate cells, and the first has
  // only two.
  EXPECT_EQ(tables[0].find("col_count")->as_int(), 3);
  // Cells are flattened to row, column, text and origin mark, counted from zero. The first cell
  // spans two grid columns, so its neighbour is at column 2 and not 1. That neighbour starts a
  // vertical merge and has no text, hence the two spaces in "0,2  origin".
  std::vector<std::string> cells;
  for (const json::Value& c : tables[0].find("cells")->as_array())
    cells.push_back(fmt::format("{},{} {}{}", c.find("row")->as_int(), c.find("col")->as_int(),
                                text_member(c, "text"),
                                c.find("is_merge_origin")->as_bool() ? " origin" : ""));
  // The continued vertical merge in row 2, column 2 is not a cell of its own.
  EXPECT_THAT(cells, ElementsAre("0,0 地址 origin", "0,2  origin", "1,0 a", "1,1 ☒"));
  // The style of a cell is gathered from three levels of the markup: the fill from the cell's own
  // properties, the alignment from its paragraph and bold from its run.
  const json::Value& style = *tables[0].find("cells")->as_array()[0].find("style");
  EXPECT_EQ(text_member(style, "background_color"), "D9D9D9");
  EXPECT_EQ(text_member(style, "align"), "center");
  EXPECT_TRUE(style.find("bold")->as_bool());

  const auto& sdts = content.find("sdts")->as_array();
  ASSERT_EQ(sdts.size(), 2u);
  // The complete object is compared, so a new member or another key order fails here. The control
  // sits in body paragraph 1, counted from zero, and so has no table, row or column members.
  EXPECT_EQ(json::write(sdts[0]),
            R"({"alias":"日期","paragraph_index":1,"required":false,"tag":"date","type":"date",)"
            R"("value":"2026-12-17"})");
  // A control in a table also carries its table, row and column. Its paragraph_index is 2, one
  // past the two listed paragraphs. The value "true" comes from the checked state, not from the
  // box character shown as text, and a control without an alias gives an empty string.
  EXPECT_EQ(json::write(sdts[1]),
            R"({"alias":"","col":1,"paragraph_index":2,"required":false,"row":1,"table_index":0,)"
            R"("tag":"ok","type":"checkbox","value":"true"})");
  // Only the length is pinned, so the sample document can change without a new hash here.
  EXPECT_EQ(text_member(content, "content_hash").size(), 64u);
}

// A form's content controls carry their required flag and length limit after the key in the tag;
// the forms view labels each by its alias, else its key.
TEST(PloverkitFormsView, ContentControlsWithTheirRequiredFlagLengthLimitAndLabel) {
  Workspace ws;
  // Builds a paragraph with one text control. An empty alias leaves the alias element out
  // altogether, which is the case where the label has to fall back to the key.
  const auto control = [](const std::string& alias, const std::string& tag) {
    return R"(<w:p><w:sdt><w:sdtPr>)" +
           (alias.empty() ? std::string() : R"(<w:alias w:val=")" + alias + R"("/>)") +
           R"(<w:tag w:val=")" + tag + R"("/><w:text/></w:sdtPr>)"
           R"(<w:sdtContent><w:r><w:t>x</w:t></w:r></w:sdtContent></w:sdt></w:p>)";
  };
  // The six tags cover both settings together, a length with spaces around it and mixed case, a
  // capitalised flag, an unknown setting, a length of zero and a bare key. "phone; MaxLength=20 "
  // must therefore read as key "phone" with limit 20.
  const auto doc = word_with_body(
      ws, control("联系人", "contact;required;maxlength=12") + control("", "phone; MaxLength=20 ") +
              control("备注", "note;Required") + control("", "a;b") +
              control("", "size;maxlength=0") + control("", "plain"));
  const json::Value forms = *data_of({"view", doc.string(), "forms", "--json"}).find("content");
  std::vector<std::string> controls;
  for (const json::Value& c : forms.find("controls")->as_array()) {
    // The member is absent when there is no limit, so the pointer itself tells the two cases apart
    // and the suffix is added only when it is set.
    const json::Value* length = c.find("max_length");
    controls.push_back(fmt::format("{} [{}] {}{}", text_member(c, "label"), text_member(c, "tag"),
                                   c.find("required")->as_bool() ? "required" : "optional",
                                   length ? fmt::format(" ≤{}", length->as_int()) : ""));
  }
  // A setting the tag does not know, or a length that is none, leaves the tag a key as it stands.
  EXPECT_THAT(controls, ElementsAre("联系人 [contact] required ≤12", "phone [phone] optional ≤20",
                                    "备注 [note] required", "a;b [a;b] optional",
                                    "size;maxlength=0 [size;maxlength=0] optional",
                                    "plain [plain] optional"));
}

// An expectation that runs from "{" to "}" fixes the full set of members, and at depth 0 also
// shows that no children are listed. The others are fragments that look for one child or value.
// The formula case needs its own raw string delimiter, because SUM(B2:B7) is followed by a quote,
// which would end a plain raw string.
TEST(PloverkitGet, ElementsByPathWithTheirChildrenToTheDepthAsked) {
  Workspace ws;
  const std::string docx = ws.copy("licenses.docx").string();
  const std::string xlsx = ws.copy("licenses.xlsx").string();
  const std::string pptx = ws.copy("licenses.pptx").string();
  struct Case {
    // Holds the document and what follows it; "get" and --json are added in the loop.
    std::vector<std::string> args;
    std::string json;  // a part of the element's compact JSON
  } cases[] = {
      {{docx, "/body/p[1]", "--depth", "0"},
       R"({"alignment":"left","path":"/body/p[1]","style":"Heading 1","text":"GNU General Public License","type":"paragraph"})"},
      {{docx, "/body/tbl[1]/tr[2]/tc[2]", "--depth", "0"},
       R"("text":"3\n29 June 2007","type":"cell")"},
      {{docx, "/body/tbl[1]", "--depth", "1"}, R"("path":"/body/tbl[1]/tr[2]","type":"row")"},
      {{docx, "/"}, R"("path":"/body/p[1]","style":"Heading 1")"},
      {{xlsx, "/licenses/B8"},
       R"j({"address":"B8","formula":"SUM(B2:B7)","path":"/licenses/B8","type":"cell","value":"21","value_type":"formula"})j"},
      {{xlsx, "/licenses/C8"}, R"("value":"","value_type":"empty")"},
      {{xlsx, "/licenses/A1:B2"}, R"("path":"/licenses/B2","type":"cell","value":"1")"},
      {{xlsx, "/licenses", "--depth", "0"},
       R"({"cells":23,"columns":3,"name":"licenses","path":"/licenses","rows":8,"type":"sheet"})"},
      {{xlsx, "/"}, R"("sheets":["licenses"])"},
      {{pptx, "/slide[1]/shape[2]/p[2]"}, R"("text":"Source Code","type":"paragraph")"},
      {{pptx, "/slide[1]"}, R"("path":"/slide[1]/shape[2]")"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    // The second entry is the element's path and names the failing case.
    EXPECT_THAT(json::write(data_of(args)), HasSubstr(c.json)) << c.args[1];
  }
}

// A well-formed request for something that is not there fails the command, and so does a range
// written backwards such as B2:A1. A depth that is no number or is 101, and a call without a path,
// are usage errors.
TEST(PloverkitGet, MissingElementsAndBadDepths) {
  Workspace ws;
  const std::string docx = ws.copy("licenses.docx").string();
  const std::string xlsx = ws.copy("licenses.xlsx").string();
  struct Case {
    // The full command line, verb included, unlike the table of the test above.
    std::vector<std::string> args;
    Exit exit;
    std::string err;
  } cases[] = {
      {{"get", docx, "/body/p[999]"}, Exit::Failed, "no element at /body/p[999]"},
      {{"get", docx, "/footer[1]"}, Exit::Failed, "no element at /footer[1]"},
      {{"get", docx, "body"}, Exit::Failed, "no element at body"},
      {{"get", xlsx, "/nosheet/A1"}, Exit::Failed, "no sheet at /nosheet/A1"},
      {{"get", xlsx, "/licenses/B2:A1"}, Exit::Failed, "no element at"},
      {{"get", xlsx, "/licenses/A1", "--depth", "x"}, Exit::Usage, "--depth"},
      {{"get", xlsx, "/licenses/A1", "--depth", "101"}, Exit::Usage, "--depth"},
      {{"get", xlsx}, Exit::Usage, "get takes"},
  };
  for (const Case& c : cases) {
    const CliOutput r = run_cli(c.args);
    // The last argument labels the case, since the one without a path has just two arguments and a
    // fixed index of 2 would run past its end.
    EXPECT_EQ(r.exit, c.exit) << c.args.back() << " " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args.back();
  }
}

TEST(PloverkitValidate, ReportsWhatIsBrokenInsideAPackage) {
  Workspace ws;
  // Returns the issues and checks on the way that "valid" is true exactly when the list is empty.
  // As it reads through data_of, it also requires validate to exit with Done when it has found
  // issues.
  const auto issues_of = [](const std::filesystem::path& doc) {
    const json::Value data = data_of({"validate", doc.string(), "--json"});
    std::vector<std::string> out;
    for (const json::Value& i : data.find("issues")->as_array()) out.emplace_back(i.as_string());
    EXPECT_EQ(data.find("valid")->as_bool(), out.empty());
    return out;
  };
  // The untouched fixtures must be free of issues, so that whatever is reported below comes from
  // the one part that was swapped.
  for (const char* name : {"licenses.docx", "licenses.xlsx", "licenses.pptx"})
    EXPECT_THAT(issues_of(ws.copy(name)), ElementsAre()) << name;

  const auto broken = with_part(ws, "licenses.docx", "broken.docx", "word/document.xml",
                                "<w:document><w:body>");
  // Exactly one issue is allowed, and only its start is compared because the parser's own detail
  // follows.
  EXPECT_THAT(issues_of(broken), ElementsAre(StartsWith("word/document.xml: malformed XML")));

  const auto dangling = with_part(
      ws, "licenses.docx", "dangling.docx", "word/_rels/document.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/gone.png"/>)"
      R"(</Relationships>)");
  // The target is resolved against the folder of the part that owns the relationships, so
  // "media/gone.png" is reported under word/.
  EXPECT_THAT(issues_of(dangling),
              ElementsAre("word/_rels/document.xml.rels: relationship rId9 points to the missing "
                          "part word/media/gone.png"));

  // The new part is appended while the package's content type list stays as it was, so nothing
  // there covers it.
  const auto untyped = with_part(ws, "licenses.xlsx", "untyped.xlsx", "extra/blob.bin", "x");
  EXPECT_THAT(issues_of(untyped), ElementsAre("extra/blob.bin: no content type"));

  // The package's own relationships ("_rels/.rels", typed by the "rels" default) are checked
  // like any other, and the tool's new documents pass.
  const auto lost_root = with_part(
      ws, "licenses.docx", "lost.docx", "_rels/.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
      R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail" Target="docProps/thumbnail.jpeg"/>)"
      R"(</Relationships>)");
  // Relationships of the package itself resolve from its root, so this target gets no folder in
  // front. The first relationship still points to a part that exists and must not be reported.
  EXPECT_THAT(issues_of(lost_root),
              ElementsAre("_rels/.rels: relationship rId7 points to the missing part "
                          "docProps/thumbnail.jpeg"));
  for (const char* name : {"new.docx", "new.xlsx", "new.pptx"}) {
    const auto made = ws.files.path() / name;
    ASSERT_EQ(run_cli({"create", made.string()}).exit, Exit::Done);
    EXPECT_THAT(issues_of(made), ElementsAre()) << name;
  }
}

// Both verbs are held to the same two outcomes: a good document is reported as not resident, and a
// file that is no package is refused.
TEST(PloverkitOpenSave, CheckTheDocumentAndHoldNothing) {
  Workspace ws;
  const std::string docx = ws.copy("licenses.docx").string();
  for (const char* verb : {"open", "save"}) {
    const json::Value data = data_of({verb, docx, "--json"});
    EXPECT_FALSE(data.find("resident")->as_bool()) << verb;
    // The name has the right extension and only the content is wrong, so the refusal has to come
    // from opening the file. run_cli is called directly because ok() would count the expected
    // failure as an error.
    const CliOutput junk = run_cli({verb, ws.files.write("junk.docx", "no zip").string()});
    EXPECT_EQ(junk.exit, Exit::Failed) << verb;
    EXPECT_THAT(junk.err, HasSubstr("cannot open")) << verb;
  }
}

}  // namespace
}  // namespace tallow::ploverkit
