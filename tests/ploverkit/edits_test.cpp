// The tool's placeholder merge, element moves and swaps, raw part reads and XPath edits, CSV
// imports into a sheet, and the outline, stats, issues and forms views.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "office/xlsx_writer.h"
#include "ploverkit/ploverkit_testing.h"

namespace tallow::ploverkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::part_of;
using testing::Workspace;

// Spliced into the root start tag so that the w: prefix used throughout the test bodies is bound.
// The xml: prefix of xml:space needs no declaration, but a body that used a third prefix would
// have to declare it itself.
constexpr const char* kWordNs =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// Builds a Word file by putting a hand-written main part into the licenses.docx fixture, so
// styles.xml and settings.xml come from a real package. The body goes in as raw markup and must be
// well-formed block elements; the empty sectPr closes it, as the schema wants. Calls that keep the
// default name write to one path, which is how the loops below get a fresh document for every
// case.
std::filesystem::path word_with_body(Workspace& ws, const std::string& body,
                                     const std::string& name = "made.docx") {
  const std::string doc = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><w:document )") +
                          kWordNs + "><w:body>" + body + "<w:sectPr/></w:body></w:document>";
  return ws.files.write(name, testing::with_parts(testing::fixture("licenses.docx"),
                                                  {{"word/document.xml", doc}}));
}

// One paragraph with one run. The text is inserted unescaped, so it must not hold a bare < or &,
// while xml:space="preserve" keeps spaces at its ends significant.
std::string para(const std::string& text) {
  return R"(<w:p><w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
}

// Reads a document back through the tool's own text view, so an edit is judged by what a user
// would see. A line counts once its newline arrives: "a\nb\n" gives {"a", "b"}, and a tail without
// a newline would be dropped.
std::vector<std::string> text_lines(const std::filesystem::path& doc) {
  const CliOutput r = run_cli({"view", doc.string(), "text"});
  EXPECT_EQ(r.exit, Exit::Done) << r.err;
  std::vector<std::string> lines;
  std::string line;
  for (char c : r.out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// Unwraps the "data" member of a successful answer, so the command must have been run with --json.
// The failed-exit check does not stop the test, but it prints both streams before the parse. The
// result is a Value of its own because the parsed document is a temporary that ends with the
// return statement.
json::Value data_of(const CliOutput& r) {
  EXPECT_EQ(r.exit, Exit::Done) << r.err << r.out;
  return json::Value(*json::parse(r.out).find("data"));
}

// Runs one merge over a document with a paragraph per spelling, then compares the text view line
// by line. Spaces inside the braces are ignored, a key missing from the data leaves its
// placeholder alone, and broken or empty braces stay as plain text.
TEST(PloverkitMerge, PlaceholderSpellingsAndNeighbours) {
  Workspace ws;
  // The fifth case shows which braces pair up: in "{{a{{a}}" the closing pair belongs to the
  // nearest opening pair, so the inner {{a}} becomes X and the leading "{{a" remains, giving
  // "{{aX".
  struct Case {
    std::string text, merged;
  } cases[] = {
      {"{{a}}", "X"},
      {"{{ a }}", "X"},
      {"[{{a}}{{a}}]", "[XX]"},
      {"{{b}}{{a}}", "{{b}}X"},
      {"{{a{{a}}", "{{aX"},
      {"{a}} {{a}", "{a}} {{a}"},
      {"{{}}", "{{}}"},
      {"{{ 名称 }}", "值"},
  };
  std::string body;
  for (const Case& c : cases) body += para(c.text);
  const auto doc = word_with_body(ws, body);
  const json::Value data =
      data_of(run_cli({"merge", doc.string(), "--data", R"({"a":"X","名称":"值","z":1})", "--json"}));
  const std::vector<std::string> lines = text_lines(doc);
  // This has to be an ASSERT: the loop below indexes the lines by case number and would read past
  // the end if a paragraph were lost.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].merged) << cases[i].text;
  // The key a is used once in each of the first two cases, twice in the third and once in each of
  // the next two, which makes 6. The one use of 名称 brings the total below to 7.
  EXPECT_EQ(data.find("replaced")->find("a")->as_int(), 6);
  EXPECT_EQ(data.find("replacements")->as_int(), 7);
  // Unmatched lists data keys that found no placeholder, which is z here. The reverse case, the
  // {{b}} left in the text without data, is not reported in it.
  ASSERT_EQ(data.find("unmatched")->as_array().size(), 1u);
  EXPECT_EQ(data.find("unmatched")->as_array()[0].as_string(), "z");
}

// Both placeholders are cut by run borders: {{name}} starts in the bold run and ends in the italic
// one, and {{amount}} starts in the italic run and ends in the plain one. The value must land
// whole in the starting run, and the later run loses just its share of the placeholder.
TEST(PloverkitMerge, APlaceholderAcrossRunsTakesTheFormatOfTheRunWhereItStarts) {
  Workspace ws;
  const auto doc = word_with_body(
      ws, R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Dear {{na</w:t></w:r>)"
          R"(<w:r><w:rPr><w:i/></w:rPr><w:t>me}}, owe {{amount</w:t></w:r><w:r><w:t>}}</w:t></w:r>)"
          R"(<w:r><w:delText>{{name}}</w:delText></w:r></w:p>)");
  data_of(run_cli({"merge", doc.string(), "--data", R"({"name":" Ann Lee ","amount":12.5})", "--json"}));
  // Spaces in the value are kept, so "Dear " followed by " Ann Lee " gives two spaces in a row.
  // The number 12.5 is written as it stands in the JSON.
  EXPECT_THAT(text_lines(doc), ElementsAre("Dear  Ann Lee , owe 12.5"));
  const std::string xml = part_of(doc, "word/document.xml");
  // The source w:t had no xml:space, but the merged text now ends in a space, which a reader may
  // strip without that attribute, so the merge has to add it. The next run's ", owe 12.5" has no
  // space at either end and goes without.
  EXPECT_THAT(xml, HasSubstr(R"(<w:b/></w:rPr><w:t xml:space="preserve">Dear  Ann Lee </w:t>)"));
  EXPECT_THAT(xml, HasSubstr(R"(<w:t>, owe 12.5</w:t>)"));
  EXPECT_THAT(xml, HasSubstr(R"(<w:delText>{{name}}</w:delText>)"));  // a deletion stays as it was
}

// Text cells in a workbook point into a shared table, so a merge there changes one item and
// thereby several cells. The test plants a placeholder in a shared rich-text item used by C2 and
// C4, adds another in B5, and checks that the output differs in text while the styles part stays
// the same.
TEST(PloverkitMerge, WorkbookStringsKeepTheirCellsStylesAndFormulasStay) {
  Workspace ws;
  const auto source = ws.copy("licenses.xlsx", "source.xlsx");
  std::string strings = part_of(source, "xl/sharedStrings.xml");
  // The exact serialized form of the fixture's shared item. If the fixture spelled it differently,
  // find would return npos and replace would throw, so the assertion below stops the test with a
  // clear message first.
  const std::string copyleft = R"(<si><t xml:space="preserve">copyleft</t></si>)";
  ASSERT_NE(strings.find(copyleft), std::string::npos);
  // The new item has a bold run, a plain run and a phonetic reading (rPh). The placeholder appears
  // in the run and in the reading, so the checks can tell whether the merge touches displayed text
  // alone.
  strings.replace(strings.find(copyleft), copyleft.size(),
                  R"(<si><r><rPr><b/></rPr><t>{{kind}}</t></r><r><t xml:space="preserve"> licence</t></r>)"
                  R"(<rPh sb="0" eb="1"><t>{{kind}}</t></rPh></si>)");
  const auto book = ws.files.write(
      "template.xlsx", testing::with_parts(source, {{"xl/sharedStrings.xml", strings}}));
  // Plants the second placeholder through the tool itself, with literal text behind it, so that a
  // partial replacement inside a cell is covered as well.
  ASSERT_EQ(run_cli({"set", book.string(), "/licenses/B5", "--prop", "value={{kind}} too"}).exit,
            Exit::Done);
  const auto out = ws.files.path() / "filled.xlsx";
  const json::Value data = data_of(run_cli(
      {"merge", book.string(), "--data", R"({"kind":"strong"})", "--output", out.string(), "--json"}));
  EXPECT_EQ(data.find("path")->as_string(), out.string());
  // C2 and C4 both show the shared item, yet it is counted once, because the count follows
  // replaced strings and not the cells that display them.
  EXPECT_EQ(data.find("replaced")->find("kind")->as_int(), 2);  // the shared item and B5

  const CliOutput hits = run_cli({"query", out.string(), "cell", "--find", "strong", "--json"});
  EXPECT_THAT(hits.out, HasSubstr(R"({"path":"/licenses/C2","text":"strong licence")"));
  EXPECT_THAT(hits.out, HasSubstr(R"({"path":"/licenses/C4","text":"strong licence")"));
  EXPECT_THAT(hits.out, HasSubstr(R"({"path":"/licenses/B5","text":"strong too")"));
  // The phonetic reading keeps its placeholder: it is not part of the cell's displayed text.
  EXPECT_THAT(part_of(out, "xl/sharedStrings.xml"), HasSubstr("<rPh sb=\"0\" eb=\"1\"><t>{{kind}}</t>"));
  EXPECT_EQ(part_of(out, "xl/styles.xml"), part_of(book, "xl/styles.xml"));
  // The cell keeps its style index and still has t="s", a reference into the shared table, so the
  // merge did not turn it into an inline string.
  EXPECT_THAT(part_of(out, "xl/worksheets/sheet1.xml"), HasSubstr(R"(<c r="C2" s="0" t="s">)"));
  // The template itself is left as it was.
  EXPECT_EQ(run_cli({"query", book.string(), "cell", "--find", "strong", "--json"}).out,
            R"({"success":true,"data":{"results":[]}})" "\n");
}

// Runs each move and swap on a fresh copy of the same body: three paragraphs and a two-by-two
// table. The text view puts one table row on a line, with cells joined by " | " and the paragraphs
// of a cell by a space, so a wrong position at any level shows up as a changed line.
TEST(PloverkitMoveSwap, WordBlocksRowsAndCells) {
  Workspace ws;
  const std::string table =
      "<w:tbl><w:tr><w:tc>" + para("r1c1") + "</w:tc><w:tc>" + para("r1c2") +
      "</w:tc></w:tr><w:tr><w:tc>" + para("r2c1") + para("r2c1b") + "</w:tc><w:tc>" +
      para("r2c2") + "</w:tc></w:tr></w:tbl>";
  const std::string body = para("one") + para("two") + para("three") + table;
  // Paths in args address the document before the edit, while path is the answer for the document
  // after it. Moving p[1] after p[3] first shifts the others up, so "three" becomes p[2] and the
  // moved "one" is p[3]. Indexes count siblings of one kind, which is why the table is still
  // tbl[1] after it moves between paragraphs.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::string path;  // the answer's new path, for a move
  } cases[] = {
      {{"move", "/body/p[1]", "--after", "/body/p[3]"},
       {"two", "three", "one", "r1c1 | r1c2", "r2c1 r2c1b | r2c2"}, "/body/p[3]"},
      {{"move", "/body/p[3]", "--before", "/body/p[1]"},
       {"three", "one", "two", "r1c1 | r1c2", "r2c1 r2c1b | r2c2"}, "/body/p[1]"},
      {{"move", "/body/tbl[1]", "--before", "/body/p[2]"},
       {"one", "r1c1 | r1c2", "r2c1 r2c1b | r2c2", "two", "three"}, "/body/tbl[1]"},
      {{"move", "/body/p[2]", "--after", "/body/tbl[1]/tr[1]/tc[2]/p[1]"},
       {"one", "three", "r1c1 | r1c2 two", "r2c1 r2c1b | r2c2"}, "/body/tbl[1]/tr[1]/tc[2]/p[2]"},
      {{"move", "/body/tbl[1]/tr[2]/tc[1]/p[2]", "--before", "/body/p[1]"},
       {"r2c1b", "one", "two", "three", "r1c1 | r1c2", "r2c1 | r2c2"}, "/body/p[1]"},
      {{"swap", "/body/p[1]", "/body/p[2]"},
       {"two", "one", "three", "r1c1 | r1c2", "r2c1 r2c1b | r2c2"}, ""},
      {{"swap", "/body/p[1]", "/body/p[3]"},
       {"three", "two", "one", "r1c1 | r1c2", "r2c1 r2c1b | r2c2"}, ""},
      {{"swap", "/body/tbl[1]/tr[1]", "/body/tbl[1]/tr[2]"},
       {"one", "two", "three", "r2c1 r2c1b | r2c2", "r1c1 | r1c2"}, ""},
      {{"swap", "/body/tbl[1]/tr[1]/tc[1]", "/body/tbl[1]/tr[2]/tc[2]"},
       {"one", "two", "three", "r2c2 | r1c2", "r2c1 r2c1b | r1c1"}, ""},
  };
  for (const Case& c : cases) {
    const auto doc = word_with_body(ws, body);
    // The command line wants the file between the command word and its paths, so the case's first
    // item and the rest are added on either side of it.
    std::vector<std::string> args = {c.args[0], doc.string()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    args.push_back("--json");
    const json::Value data = data_of(run_cli(args));
    EXPECT_EQ(text_lines(doc), c.lines) << c.args[1];
    // A swap case has an empty path, as its answer is not checked for a new location; there the
    // text lines alone decide.
    if (!c.path.empty()) {
      EXPECT_EQ(data.find("path")->as_string(), c.path) << c.args[1];
    }
  }
}

// A refused edit must fail with a message that names the reason, and must leave the file byte for
// byte as it was. Comparing the raw bytes is stricter than comparing text: even a harmless rewrite
// of the package would be caught.
TEST(PloverkitMoveSwap, RefusalsNameTheProblemAndLeaveTheFileAlone) {
  Workspace ws;
  const std::string body = para("one") + para("two") + "<w:tbl><w:tr><w:tc>" + para("cell") +
                           "</w:tc></w:tr></w:tbl>";
  const auto deck = ws.copy("licenses.pptx");
  const auto book = ws.copy("licenses.xlsx");
  // The flag word picks a freshly built Word document or the shared deck. Sharing the deck between
  // cases works because a refusal may not change it. The refusal about a cell's one paragraph
  // exists because a table cell must hold at least one paragraph to be valid, and this cell has no
  // other.
  struct Case {
    std::vector<std::string> args;  // after the file
    bool word;
    std::string error;
  } cases[] = {
      {{"move", "/body/p[9]", "--after", "/body/p[1]"}, true, "no element at /body/p[9]"},
      {{"move", "/body/p[1]", "--after", "/body/tbl[1]/tr[1]"}, true, "are not both"},
      {{"move", "/body/p[1]", "--after", "/body/p[1]"}, true, "are the same element"},
      {{"move", "/body/tbl[1]", "--after", "/body/tbl[1]/tr[1]/tc[1]/p[1]"}, true, "one holds the other"},
      {{"move", "/body/tbl[1]/tr[1]/tc[1]/p[1]", "--after", "/body/p[2]"}, true,
       "a table cell keeps one paragraph"},
      {{"swap", "/body/tbl[1]/tr[1]", "/body/p[1]"}, true, "are not both"},
      {{"move", "/slide[1]/shape[1]", "--after", "/slide[2]/shape[1]"}, false, "on different slides"},
      {{"swap", "/slide[1]", "/slide[2]/shape[1]"}, false, "not both slides"},
      {{"swap", "/slide[1]", "/slide[3]"}, false, "no slide at /slide[3]"},
  };
  for (const Case& c : cases) {
    const auto file = c.word ? word_with_body(ws, body) : deck;
    const std::string before = base::read_file(file);
    std::vector<std::string> args = {c.args[0], file.string()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Failed) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.error)) << c.args[1];
    EXPECT_EQ(base::read_file(file), before) << c.args[1];
  }
}

// Three sheets, a print area local to the last one and the second one active; Alpha holds a
// styled text, a number, a formula, a merged pair and a shared formula.
std::filesystem::path three_sheets(Workspace& ws) {
  // Builds the workbook in two stages: the writer makes sheets, values and the merge, and raw-set
  // then adds what the later tests need in exact XML. Rows and columns passed to the writer count
  // from zero, so (0, 1) is B1 and the merge from (4, 0) to (4, 1) is A5:B5.
  office::xlsx::Workbook book;
  office::xlsx::CellFormat bold_format;
  bold_format.bold = true;
  const office::xlsx::FormatId bold = book.add_format(bold_format);
  office::xlsx::Worksheet& alpha = book.add_worksheet("Alpha");
  alpha.write_string(0, 0, "title", bold);
  alpha.write_number(0, 1, 42);
  alpha.merge_range(4, 0, 4, 1, "merged");
  book.add_worksheet("Beta").write_string(0, 0, "beta");
  book.add_worksheet("Gamma").write_string(0, 0, "gamma");
  const auto file = ws.files.write("three.xlsx", book.to_bytes());
  // Order matters in these edits. C1 is appended to row 1, then row 3 is inserted after it, which
  // keeps the rows ascending as 1, 3, 5. The defined names go right behind the sheets element,
  // where the schema allows them. Both sheet numbers count from zero: localSheetId 2 is Gamma and
  // activeTab 1 is Beta.
  const std::vector<std::vector<std::string>> edits = {
      {"raw-set", file.string(), "/Alpha", "--xpath", "//sheetData/row[1]", "--action", "append",
       "--xml", "<c r=\"C1\"><f>B1*2</f><v>84</v></c>"},
      {"raw-set", file.string(), "/Alpha", "--xpath", "//sheetData/row[1]", "--action", "insertafter",
       "--xml", "<row r=\"3\"><c r=\"A3\"><f t=\"shared\" ref=\"A3:A4\" si=\"0\">B1</f><v>42</v></c></row>"},
      {"raw-set", file.string(), "/document", "--xpath", "/workbook/sheets", "--action",
       "insertafter", "--xml",
       "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"2\">Gamma!$A$1:$B$2</definedName></definedNames>"},
      {"raw-set", file.string(), "/document", "--xpath", "//workbookView", "--action", "setattr",
       "--xml", "activeTab=1"},
  };
  // The checks here do not stop the loop, so a failed edit is reported with its own message and
  // the caller still gets a file.
  for (const auto& args : edits) {
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Done) << r.err;
  }
  return file;
}

// Returns the sheet names in tab order, as the workbook's root element reports them.
std::vector<std::string> sheet_names(const std::filesystem::path& book) {
  std::vector<std::string> names;
  for (const json::Value& n : data_of(run_cli({"get", book.string(), "/", "--json"})).find("sheets")->as_array())
    names.emplace_back(n.as_string());
  return names;
}

// The value is a JSON string even when the cell holds a number: for 42 it reads "42". Type checks
// therefore use value_type instead.
std::string cell_value(const std::filesystem::path& book, const std::string& path) {
  const json::Value cell = data_of(run_cli({"get", book.string(), path, "--json"}));
  return std::string(cell.find("value")->as_string());
}

// A workbook refers to sheets by position in localSheetId and activeTab, so reordering the tabs
// without renumbering would hand Gamma's print area and the active tab to the wrong sheets. The
// test moves and then swaps sheets and follows both numbers.
TEST(PloverkitMoveSwap, SheetsReorderAndTheirNumberedReferencesFollow) {
  Workspace ws;
  const auto book = three_sheets(ws);
  const std::string before = part_of(book, "xl/workbook.xml");
  // These make sure the starting numbers are really 2 and 1; otherwise the later values could
  // match without anything having been renumbered.
  ASSERT_THAT(before, HasSubstr(R"(localSheetId="2")"));
  ASSERT_THAT(before, HasSubstr(R"(activeTab="1")"));

  // Gamma goes first: the print area's sheet number and the active tab follow their sheets.
  const json::Value moved =
      data_of(run_cli({"move", book.string(), "/Gamma", "--before", "/Alpha", "--json"}));
  EXPECT_EQ(moved.find("path")->as_string(), "/Gamma");
  EXPECT_THAT(sheet_names(book), ElementsAre("Gamma", "Alpha", "Beta"));
  std::string workbook = part_of(book, "xl/workbook.xml");
  // The order is now Gamma, Alpha, Beta. Gamma went from position 2 to 0 and takes its print area
  // along, and the active Beta was pushed from 1 to 2.
  EXPECT_THAT(workbook, HasSubstr(R"(localSheetId="0")"));
  EXPECT_THAT(workbook, HasSubstr(R"(activeTab="2")"));
  // Checks that the name still leads to its own cells, so the entry moved together with its link
  // to the worksheet part.
  EXPECT_EQ(cell_value(book, "/Gamma/A1"), "gamma");

  data_of(run_cli({"swap", book.string(), "/Gamma", "/Beta", "--json"}));
  EXPECT_THAT(sheet_names(book), ElementsAre("Beta", "Alpha", "Gamma"));
  workbook = part_of(book, "xl/workbook.xml");
  // The order is now Beta, Alpha, Gamma, so the two numbers trade again: 2 for Gamma's print area
  // and 0 for the active Beta. Alpha between them did not move.
  EXPECT_THAT(workbook, HasSubstr(R"(localSheetId="2")"));
  EXPECT_THAT(workbook, HasSubstr(R"(activeTab="0")"));
  EXPECT_EQ(cell_value(book, "/Beta/A1"), "beta");
  EXPECT_THAT(run_cli({"validate", book.string(), "--json"}).out, HasSubstr(R"("valid":true)"));
}

// Swaps cells across sheets and ranges within a sheet, then runs the refusals against the same
// workbook. The refusals rely on the merged pair at A5:B5 and the shared formula at A3:A4 that
// three_sheets planted.
TEST(PloverkitMoveSwap, CellsAndRangesTradeValuesFormulasAndFormats) {
  Workspace ws;
  const auto book = three_sheets(ws);
  // Alpha!A1 (bold text) with Beta!A1: the text and the bold format go together.
  data_of(run_cli({"swap", book.string(), "/Alpha/A1", "/Beta/A1", "--json"}));
  EXPECT_EQ(cell_value(book, "/Alpha/A1"), "beta");
  EXPECT_EQ(cell_value(book, "/Beta/A1"), "title");
  // The parts are numbered in the order in which the sheets were added, so sheet2.xml is Beta and
  // sheet1.xml is Alpha. Style index 1 is the bold format; it must turn up on Beta's A1 and be
  // gone from Alpha's.
  const std::string beta = part_of(book, "xl/worksheets/sheet2.xml");
  const std::string alpha = part_of(book, "xl/worksheets/sheet1.xml");
  EXPECT_THAT(beta, HasSubstr(R"(<c r="A1" s="1")"));
  EXPECT_THAT(alpha, Not(HasSubstr(R"(<c r="A1" s="1")")));

  // A range with a formula and a number against empty cells further down the sheet.
  data_of(run_cli({"swap", book.string(), "/Alpha/B1:C1", "/Alpha/B8:C8", "--json"}));
  EXPECT_EQ(cell_value(book, "/Alpha/B8"), "42");
  const json::Value formula = data_of(run_cli({"get", book.string(), "/Alpha/C8", "--json"}));
  // The formula moves as written, without shifting its references: C8 still says B1*2, although
  // the 42 it used to read now sits in B8 and B1 is empty.
  EXPECT_EQ(formula.find("formula")->as_string(), "B1*2");
  EXPECT_EQ(data_of(run_cli({"get", book.string(), "/Alpha/B1", "--json"})).find("value_type")->as_string(),
            "empty");
  EXPECT_THAT(run_cli({"validate", book.string(), "--json"}).out, HasSubstr(R"("valid":true)"));

  // The sizes differ in the first case, one row by two columns against a single cell. In the
  // second, A1:B2 and B2:C3 share B2, so neither could be written without destroying part of the
  // other. A5 is half of a merged pair, and A3 holds the formula text that A4 also depends on.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"swap", "/Alpha/A1:B1", "/Beta/A1"}, "are not of one size"},
      {{"swap", "/Alpha/A1:B2", "/Alpha/B2:C3"}, "overlap"},
      {{"swap", "/Alpha/A5", "/Beta/A5"}, "lies in merged cells"},
      {{"swap", "/Alpha/A3", "/Beta/A3"}, "shared formula"},
      {{"swap", "/Alpha", "/Beta/A1"}, "not both sheets or both cells"},
      {{"swap", "/Alpha", "/Alpha"}, "are the same element"},
      {{"swap", "/Alpha/A1", "/Delta/A1"}, "no sheet at /Delta/A1"},
      {{"move", "/Alpha/A1", "--after", "/Alpha/B1"}, "move takes sheets"},
      {{"move", "/Alpha", "--after", "/Delta"}, "no element at /Delta"},
  };
  // The cases share one workbook, so each compares with bytes read just before its own command; a
  // refusal that wrote something would be blamed on the right case.
  for (const Case& c : cases) {
    const std::string bytes = base::read_file(book);
    std::vector<std::string> args = {c.args[0], book.string()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Failed) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.error)) << c.args[1];
    EXPECT_EQ(base::read_file(book), bytes) << c.args[1];
  }
}

// Slides are reordered and shapes restacked in one deck, with each step building on the one
// before. Shape order within a slide is its stacking order, and the text view follows it, so a
// restack can be seen in the text.
TEST(PloverkitMoveSwap, SlidesReorderAndShapesRestackOnTheirSlide) {
  Workspace ws;
  const auto deck = ws.copy("licenses.pptx");
  data_of(run_cli({"swap", deck.string(), "/slide[1]", "/slide[2]", "--json"}));
  std::vector<std::string> lines = text_lines(deck);
  // Guards the indexing below: a shorter text view would otherwise be read out of bounds.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "No discrimination against persons or groups");
  // After the swap, /slide[2] is the former first slide, which has two text boxes. Moving its
  // first shape behind the second makes the old second shape the new shape[1], which the next
  // query confirms by its text.
  const json::Value moved = data_of(
      run_cli({"move", deck.string(), "/slide[2]/shape[1]", "--after", "/slide[2]/shape[2]", "--json"}));
  EXPECT_EQ(moved.find("path")->as_string(), "/slide[2]/shape[2]");
  const CliOutput shape = run_cli({"get", deck.string(), "/slide[2]/shape[1]", "--json"});
  EXPECT_THAT(shape.out, HasSubstr("Free Redistribution"));
  // Moving the first slide behind the second restores the slide order, but the restack remains.
  // That slide's text therefore now begins with "Free Redistribution".
  const json::Value back =
      data_of(run_cli({"move", deck.string(), "/slide[1]", "--after", "/slide[2]", "--json"}));
  EXPECT_EQ(back.find("path")->as_string(), "/slide[2]");
  EXPECT_EQ(text_lines(deck)[1], "Free Redistribution");
}

// A part can be named by a short name, a sheet name, a slide path or its package path with or
// without the leading slash; the answer tells which part was meant. Line ranges and names that
// match nothing are checked after that.
TEST(PloverkitRaw, PartsByNameAndLineRanges) {
  Workspace ws;
  const auto doc = ws.copy("licenses.docx");
  const auto book = ws.copy("licenses.xlsx");
  const auto deck = ws.copy("licenses.pptx");
  struct Case {
    std::filesystem::path file;
    std::string name, part;
  } cases[] = {
      {doc, "/document", "word/document.xml"}, {doc, "/styles", "word/styles.xml"},
      {doc, "word/settings.xml", "word/settings.xml"}, {book, "/licenses", "xl/worksheets/sheet1.xml"},
      {book, "/sharedStrings", "xl/sharedStrings.xml"}, {deck, "/slide[2]", "ppt/slides/slide2.xml"},
      {deck, "/ppt/presentation.xml", "ppt/presentation.xml"},
  };
  for (const Case& c : cases) {
    const json::Value data = data_of(run_cli({"raw", c.file.string(), c.name, "--json"}));
    EXPECT_EQ(data.find("part")->as_string(), c.part) << c.name;
  }
  // The range counts from 1 and includes both ends, so 2 to 3 returns two lines, each with its
  // newline.
  const json::Value some =
      data_of(run_cli({"raw", doc.string(), "/styles", "--start", "2", "--end", "3", "--json"}));
  const std::string xml(some.find("xml")->as_string());
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 2) << xml;
  EXPECT_THAT(xml, HasSubstr("<w:styles"));
  // The lines member gives the length of the whole part and not of the excerpt: it is greater than
  // 3 here, although two lines came back.
  EXPECT_GT(some.find("lines")->as_int(), 3);
  const CliOutput past = run_cli({"raw", doc.string(), "/styles", "--start", "100000"});
  EXPECT_EQ(past.exit, Exit::Failed);
  EXPECT_THAT(past.err, HasSubstr("outside the part's"));
  // The deck has two slides, so a path to a third must fail and not fall back to another part.
  EXPECT_EQ(run_cli({"raw", deck.string(), "/slide[3]"}).exit, Exit::Failed);
}

// Applies every action to a fresh two-paragraph document. Fragments given in --xml may use the w:
// prefix without declaring it, since none of the accepted cases do. The refusals cover a bad
// XPath, no match, broken XML, unsuitable nodes and a malformed attribute.
TEST(PloverkitRawSet, EachActionAndTheRefusalsThatChangeNothing) {
  Workspace ws;
  const std::string body = para("one") + para("two");
  // The replace case selects both paragraphs and must change both. The refused "//w:p | //w:p/w:r"
  // selects runs together with the paragraphs that hold them, so removing a paragraph would take a
  // selected run away with it.
  struct Case {
    std::string xpath, action, xml;
    std::vector<std::string> lines;  // empty: refused, with `error`
    std::string error;
  } cases[] = {
      {"//w:body/w:p[1]", "insertbefore", "<w:p><w:r><w:t>zero</w:t></w:r></w:p>", {"zero", "one", "two"}, ""},
      {"//w:body/w:p[2]", "insertafter", "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
       {"one", "two", "a", "b"}, ""},
      {"//w:p[1]/w:r", "append", "<w:t>!</w:t>", {"one!", "two"}, ""},
      {"//w:p[2]", "prepend", "<w:r><w:t>x</w:t></w:r>", {"one", "xtwo"}, ""},
      {"//w:body/w:p", "replace", "<w:p><w:r><w:t>same</w:t></w:r></w:p>", {"same", "same"}, ""},
      {"//w:body/w:p[1]", "remove", "", {"two"}, ""},
      {"//w:p[1]/w:r/w:t/@xml:space", "remove", "", {"one", "two"}, ""},
      {"//w:body/w:p[1]", "setattr", "w:rsidR=\"00AB\"", {"one", "two"}, ""},
      {"//w:p[", "remove", "", {}, "bad XPath"},
      {"//w:tbl", "remove", "", {}, "selects nothing"},
      {"//w:p[1]", "append", "<w:r>", {}, "--xml does not parse"},
      {"//w:t/@xml:space", "append", "<w:r/>", {}, "selects an attribute"},
      {"/w:document", "remove", "", {}, "root element"},
      {"//w:p | //w:p/w:r", "remove", "", {}, "inside each other"},
      {"//w:p[1]", "setattr", "novalue", {}, "setattr takes --xml name=value"},
  };
  for (const Case& c : cases) {
    const auto doc = word_with_body(ws, body);
    const std::string before = base::read_file(doc);
    std::vector<std::string> args = {"raw-set", doc.string(), "/document", "--xpath", c.xpath,
                                     "--action", c.action};
    // An empty xml leaves the option out altogether, as with the remove cases, instead of passing
    // an empty string.
    if (!c.xml.empty()) args.insert(args.end(), {"--xml", c.xml});
    const CliOutput r = run_cli(args);
    // Empty expected lines mark a refusal: the message must match and the bytes must be unchanged.
    // The continue keeps such a case away from the success checks below.
    if (c.lines.empty()) {
      EXPECT_EQ(r.exit, Exit::Failed) << c.xpath;
      EXPECT_THAT(r.err, HasSubstr(c.error)) << c.xpath;
      EXPECT_EQ(base::read_file(doc), before) << c.xpath;
      continue;
    }
    EXPECT_EQ(r.exit, Exit::Done) << c.xpath << r.err;
    EXPECT_EQ(text_lines(doc), c.lines) << c.xpath << " " << c.action;
  }
  // In the loop, setattr can only show that the text did not change, because an attribute is not
  // visible in the text view. This repeats the edit and looks at the markup itself.
  const auto doc = word_with_body(ws, body);
  run_cli({"raw-set", doc.string(), "/document", "--xpath", "//w:body/w:p[1]", "--action",
           "setattr", "--xml", "w:rsidR=\"00AB\""});
  EXPECT_THAT(part_of(doc, "word/document.xml"), HasSubstr(R"(<w:p w:rsidR="00AB">)"));
}

// Imports three sources that differ in delimiter, quoting, start cell and header handling, then
// reads single cells back with their types. The range in the answer shows the extent that was
// filled.
TEST(PloverkitImport, DelimitedRowsFillTheSheetFromTheStartCell) {
  Workspace ws;
  // The first source has a byte order mark, CRLF ends, a quoted comma, doubled quotes and a line
  // break inside quotes. In the second, 7 and -4 become numbers while 007 and 1e3 stay text; three
  // fields on two rows from E20 reach G21. In the third, --header keeps 12 and 34 as text, and the
  // closing newline adds no row, so the range is A1:B1.
  struct Case {
    std::string source, name;
    std::vector<std::string> extra;
    std::vector<std::pair<std::string, std::string>> cells;  // path → "value:type"
    std::string range;
  } cases[] = {
      {"\xEF\xBB\xBFname,qty,note\r\n\"Lee, A\",3,\"say \"\"hi\"\"\"\r\nB,2.5,\"two\nlines\"\r\n",
       "in.csv", {"--header"},
       {{"/licenses/A1", "name:string"}, {"/licenses/A2", "Lee, A:string"}, {"/licenses/B2", "3:number"},
        {"/licenses/C2", "say \"hi\":string"}, {"/licenses/B3", "2.5:number"},
        {"/licenses/C3", "two\nlines:string"}},
       "A1:C3"},
      {"7\t007\t1e3\n-4\t\tx", "in.tsv", {"--start-cell", "E20"},
       {{"/licenses/E20", "7:number"}, {"/licenses/F20", "007:string"}, {"/licenses/G20", "1e3:string"},
        {"/licenses/E21", "-4:number"}, {"/licenses/G21", "x:string"}},
       "E20:G21"},
      {"12,34\n", "data.txt", {"--header", "--format", "csv"},
       {{"/licenses/A1", "12:string"}, {"/licenses/B1", "34:string"}}, "A1:B1"},
  };
  for (const Case& c : cases) {
    const auto book = ws.copy("licenses.xlsx");
    const auto source = ws.files.write(c.name, c.source);
    // The file extension tells commas from tabs for .csv and .tsv, while data.txt needs the
    // --format option that its case passes in extra.
    std::vector<std::string> args = {"import", book.string(), "/licenses", source.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("--json");
    const json::Value data = data_of(run_cli(args));
    EXPECT_EQ(data.find("range")->as_string(), c.range) << c.name;
    for (const auto& [path, want] : c.cells) {
      const json::Value cell = data_of(run_cli({"get", book.string(), path, "--json"}));
      std::string value(cell.find("value")->as_string());
      // A number may be reported with a decimal part, so "7.0" is shortened to "7" before the
      // comparison. None of the expected strings ends in ".0", so text cells are not affected.
      if (value.ends_with(".0")) value.resize(value.size() - 2);
      EXPECT_EQ(value + ":" + std::string(cell.find("value_type")->as_string()), want) << path;
    }
  }
  const auto book = ws.copy("licenses.xlsx");
  const std::string before = base::read_file(book);
  // The quote before open is not closed before the input ends, so the field has no defined end and
  // the import must fail rather than guess one.
  const auto source = ws.files.write("bad.csv", "a,\"open\n");
  const CliOutput open = run_cli({"import", book.string(), "/licenses", source.string()});
  EXPECT_THAT(open.err, HasSubstr("ends inside a quoted field"));
  const CliOutput sheet = run_cli({"import", book.string(), "/Nope", source.string()});
  EXPECT_EQ(sheet.exit, Exit::Failed);
  // Checked once after both refusals, since neither the broken source nor the unknown sheet may
  // write to the workbook.
  EXPECT_EQ(base::read_file(book), before);
}

// One small document carries a known set of defects, and the structure views are compared with it.
// Workbooks and presentations are then checked for the views that suit them and refused for forms,
// which is shown on a workbook.
TEST(PloverkitStructureViews, OutlineStatsIssuesAndForms) {
  Workspace ws;
  const auto heading = [](int level, const std::string& text) {
    return "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(level) +
           "\"/></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  // The paragraphs directly in the body count as p[1] Deep, p[2] Intro, p[3] the placeholder, p[4]
  // to p[6] blank and p[7] the empty heading. The paragraph inside the content control is not
  // among them, or the last heading would be p[8].
  const std::string body =
      heading(2, "Deep") + heading(1, "Intro") + para("Hello {{who}} there") + "<w:p/><w:p/><w:p/>" +
      R"(<w:sdt><w:sdtPr><w:alias w:val="Client"/><w:tag w:val="client"/></w:sdtPr>)"
      R"(<w:sdtContent><w:p><w:r><w:t>ACME</w:t></w:r></w:p></w:sdtContent></w:sdt>)" +
      heading(2, "");
  const auto doc = word_with_body(ws, body);
  const auto view = [&](const std::string& mode) {
    return json::Value(*data_of(run_cli({"view", doc.string(), mode, "--json"})).find("content"));
  };
  const json::Value outline = view("outline");
  const json::ArrayRef headings = outline.find("headings")->as_array();
  ASSERT_EQ(headings.size(), 3u);
  EXPECT_EQ(headings[0].find("text")->as_string(), "Deep");
  EXPECT_EQ(headings[0].find("level")->as_int(), 2);
  EXPECT_EQ(headings[1].find("path")->as_string(), "/body/p[2]");

  const json::Value stats = view("stats");
  // The heading without text counts as well, which makes three.
  EXPECT_EQ(stats.find("headings")->as_int(), 3);
  EXPECT_EQ(stats.find("content_controls")->as_int(), 1);
  // The words are Deep, Intro, Hello, {{who}}, there and ACME: a placeholder counts as one word,
  // and text inside a content control is included.
  EXPECT_EQ(stats.find("words")->as_int(), 6);

  std::vector<std::string> kinds;
  for (const json::Value& i : view("issues").find("issues")->as_array())
    kinds.push_back(std::string(i.find("kind")->as_string()) + "@" +
                    std::string(i.find("path")->as_string()));
  // Deep is reported because a level 2 heading opens the document with no level 1 before it; the
  // closing level 2 follows Intro at level 1 and is no skip. The three blank paragraphs give a
  // single issue, at the first of them.
  EXPECT_THAT(kinds, ElementsAre("heading_skip@/body/p[1]", "placeholder@/body/p[3]",
                                 "blank_paragraphs@/body/p[4]", "empty_heading@/body/p[7]"));

  const json::Value forms = view("forms");
  ASSERT_EQ(forms.find("controls")->as_array().size(), 1u);
  EXPECT_THAT(json::write(forms), HasSubstr("client"));

  const auto book = ws.copy("licenses.xlsx");
  const CliOutput refused = run_cli({"view", book.string(), "forms"});
  EXPECT_EQ(refused.exit, Exit::Failed);
  EXPECT_THAT(refused.err, HasSubstr("forms reads Word documents"));
  // Plants a placeholder in a cell, so the issues view is shown to look for them in workbooks as
  // well as in Word text.
  ASSERT_EQ(run_cli({"set", book.string(), "/licenses/B2", "--prop", "value={{price}}"}).exit, Exit::Done);
  EXPECT_THAT(run_cli({"view", book.string(), "issues", "--json"}).out,
              HasSubstr(R"("kind":"placeholder","path":"/licenses/B2")"));
  EXPECT_THAT(run_cli({"view", book.string(), "outline", "--json"}).out,
              HasSubstr(R"("name":"licenses","path":"/licenses","rows":8)"));
  const auto deck = ws.copy("licenses.pptx");
  EXPECT_THAT(run_cli({"view", deck.string(), "outline", "--json"}).out,
              HasSubstr(R"("path":"/slide[2]","title":"No discrimination against persons or groups")"));
  EXPECT_THAT(run_cli({"view", deck.string(), "stats", "--json"}).out, HasSubstr(R"("slide_count":2)"));
}

// The new text holds <, &, > and quotes, which would break the drawing or turn into markup if they
// were copied into the SVG unescaped.
TEST(PloverkitSvgView, SlidesDrawTheirBoxesAndEscapedText) {
  Workspace ws;
  const auto deck = ws.copy("licenses.pptx");
  ASSERT_EQ(run_cli({"set", deck.string(), "/slide[2]/shape[1]/p[1]", "--prop", "text=<b>&\"x\""}).exit,
            Exit::Done);
  // Without --page the view returns an entry for each slide, two here. With --page 2 it returns a
  // list of one, whose path still names the slide's place in the deck.
  const json::Value all = *data_of(run_cli({"view", deck.string(), "svg", "--json"})).find("content");
  ASSERT_EQ(all.as_array().size(), 2u);
  const json::Value second =
      *data_of(run_cli({"view", deck.string(), "svg", "--page", "2", "--json"})).find("content");
  ASSERT_EQ(second.as_array().size(), 1u);
  EXPECT_EQ(second.as_array()[0].find("path")->as_string(), "/slide[2]");
  const std::string svg(second.as_array()[0].find("svg")->as_string());
  EXPECT_THAT(svg, ::testing::StartsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "));
  EXPECT_THAT(svg, HasSubstr("&lt;b&gt;&amp;"));
  // The counterpart to the check above: the escaped form must be there, and the raw tag must not
  // also have slipped through elsewhere.
  EXPECT_THAT(svg, Not(HasSubstr("<b>")));
  EXPECT_THAT(svg, HasSubstr("<rect x="));
  EXPECT_THAT(std::string(all.as_array()[0].find("svg")->as_string()), HasSubstr(">Free Redistribution</text>"));
}

// A dump is a list of commands that a batch can replay. The test changes the look of one run,
// dumps the deck, replays it on a newly created presentation and compares the text and the changed
// format.
TEST(PloverkitDump, ABatchThatRebuildsTheSlidesOnANewPresentation) {
  Workspace ws;
  const auto deck = ws.copy("licenses.pptx");
  ASSERT_EQ(run_cli({"set", deck.string(), "/slide[1]/shape[1]/p[1]", "--prop", "fontSize=30", "--prop",
                     "fontColor=#C00000"}).exit,
            Exit::Done);
  const auto out = ws.files.path() / "dump.json";
  const json::Value written =
      data_of(run_cli({"dump", deck.string(), "/", "--out", out.string(), "--json"}));
  EXPECT_EQ(written.find("commands")->as_int(), 5);  // two slides, three text boxes
  const auto fresh = ws.files.path() / "fresh.pptx";
  ASSERT_EQ(run_cli({"create", fresh.string()}).exit, Exit::Done);
  const CliOutput replay = run_cli({"batch", fresh.string(), "--input", out.string(), "--json"});
  ASSERT_EQ(replay.exit, Exit::Done) << replay.err;
  // The batch answers for its commands one by one, so the replay is searched for a failed one in
  // addition to checking the exit code.
  EXPECT_THAT(replay.out, Not(HasSubstr(R"("success":false)")));
  EXPECT_EQ(text_lines(fresh), text_lines(deck));
  // The first run's size and colour come along.
  const std::string slide = part_of(fresh, "ppt/slides/slide1.xml");
  // DrawingML counts font sizes in hundredths of a point, so the 30 set above is stored as 3000.
  EXPECT_THAT(slide, HasSubstr(R"(sz="3000")"));
  EXPECT_THAT(slide, HasSubstr(R"(<a:srgbClr val="C00000"/>)"));

  const json::Value one = data_of(run_cli({"dump", deck.string(), "/slide[2]", "--json"}));
  const json::ArrayRef commands = one.find("commands")->as_array();
  // One command for the slide and one for its text box. Together with the other slide and its two
  // boxes, this gives the 5 counted above.
  ASSERT_EQ(commands.size(), 2u);
  // Paths in a dump count the slides that the batch itself creates. Slide 2 dumped alone is the
  // first slide on replay, so its text box belongs to /slide[1].
  EXPECT_EQ(commands[1].find("parent")->as_string(), "/slide[1]");
  EXPECT_EQ(commands[1].find("props")->find("text")->as_string(),
            "No discrimination against persons or groups");
  const CliOutput missing = run_cli({"dump", deck.string(), "/slide[9]"});
  EXPECT_THAT(missing.err, HasSubstr("no element at /slide[9]"));
}

// Adds a header and a footer, once without a parent and once with /body, which mean the same. A
// new header needs more than its own part: the section must refer to it by relationship and the
// package must list its content type, and the checks cover both.
TEST(PloverkitAddPart, WordHeadersAndFootersJoinTheLastSection) {
  Workspace ws;
  const auto doc = ws.copy("licenses.docx");
  EXPECT_EQ(data_of(run_cli({"add-part", doc.string(), "--type", "header", "--json"}))
                .find("path")->as_string(),
            "/header[1]");
  EXPECT_EQ(data_of(run_cli({"add-part", doc.string(), "/body", "--type", "footer", "--json"}))
                .find("path")->as_string(),
            "/footer[1]");
  // The new header already has a paragraph, so its text can be set right away without adding one.
  ASSERT_EQ(run_cli({"set", doc.string(), "/header[1]/p[1]", "--prop", "text=页眉"}).exit, Exit::Done);
  EXPECT_THAT(run_cli({"get", doc.string(), "/header[1]", "--json"}).out, HasSubstr("页眉"));
  EXPECT_THAT(run_cli({"validate", doc.string(), "--json"}).out, HasSubstr(R"("valid":true)"));
  const std::string xml = part_of(doc, "word/document.xml");
  EXPECT_THAT(xml, HasSubstr(R"(<w:headerReference w:type="default" r:id=")"));
  EXPECT_THAT(xml, HasSubstr(R"(<w:footerReference w:type="default" r:id=")"));
  EXPECT_THAT(part_of(doc, "[Content_Types].xml"), HasSubstr("wordprocessingml.header+xml"));

  const auto book = ws.copy("licenses.xlsx");
  // The first case depends on the header added above: the section has its default header, so a
  // second one is refused. The others cover a wrong place, an unknown type, a wrong parent and a
  // file that is not a Word document.
  struct Case {
    std::filesystem::path file;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {doc, {"--type", "header"}, "already has a header"},
      {doc, {"/body/tbl[1]", "--type", "chart"}, "a chart goes at the end of the body"},
      {doc, {"--type", "table"}, "header, footer or chart, not table"},
      {doc, {"/body/p[1]", "--type", "footer"}, "its parent is /body"},
      {book, {"--type", "header"}, "added to a Word document"},
  };
  for (const Case& c : cases) {
    const std::string before = base::read_file(c.file);
    std::vector<std::string> args = {"add-part", c.file.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Failed) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(base::read_file(c.file), before) << c.error;
  }
}

// The tool does not work out field results. It marks each field dirty and sets a flag in the
// settings, which leaves the update to the application that opens the document.
TEST(PloverkitRefresh, FieldsAreMarkedStaleAndTheDocumentAsksForAnUpdateOnOpen) {
  Workspace ws;
  // There are three fields in two notations: a TOC spread over runs with begin, separate and end
  // marks, a PAGE field as a single fldSimple element, and a REF field that has no separate mark
  // and so no stored result.
  const std::string body =
      R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> TOC \o "1-3" </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>old contents</w:t></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"
      R"(<w:p><w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple>)"
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>REF _Ref1 \h</w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)";
  const auto doc = word_with_body(ws, body);
  const json::Value data = data_of(run_cli({"refresh", doc.string(), "--json"}));
  EXPECT_EQ(data.find("fields")->as_int(), 3);
  // The kind is the first word of the instruction, with or without a space before it: " TOC \o
  // ..." counts as TOC and "REF _Ref1 \h" as REF.
  EXPECT_EQ(data.find("kinds")->find("TOC")->as_int(), 1);
  EXPECT_EQ(data.find("kinds")->find("REF")->as_int(), 1);
  EXPECT_EQ(data.find("updated")->as_bool(), false);
  const std::string xml = part_of(doc, "word/document.xml");
  EXPECT_THAT(xml, HasSubstr(R"(<w:fldChar w:fldCharType="begin" w:dirty="true"/>)"));
  EXPECT_THAT(xml, HasSubstr(R"(<w:fldSimple w:instr=" PAGE " w:dirty="true">)"));
  // For a field spread over runs, the mark belongs on its begin character, so the end characters
  // must stay as they were.
  EXPECT_THAT(xml, Not(HasSubstr(R"(w:fldCharType="end" w:dirty)")));
  const std::string settings = part_of(doc, "word/settings.xml");
  EXPECT_THAT(settings, HasSubstr(R"(<w:updateFields w:val="true"/>)"));
  // Placed where the schema puts it: before the compatibility settings.
  EXPECT_LT(settings.find("updateFields"), settings.find("<w:compat"));
  // A second refresh finds the flag already in place and must not add another, since the settings
  // part may hold the element just once.
  data_of(run_cli({"refresh", doc.string(), "--json"}));
  const std::string again = part_of(doc, "word/settings.xml");
  EXPECT_EQ(again.find("<w:updateFields"), again.rfind("<w:updateFields"));  // set once

  const CliOutput sheet = run_cli({"refresh", ws.copy("licenses.xlsx").string()});
  EXPECT_EQ(sheet.exit, Exit::Failed);
  EXPECT_THAT(sheet.err, HasSubstr("fields of a Word document"));
}


// Replays a dump of `source` at `path` on a new document; answers the new document.
std::filesystem::path replayed(Workspace& ws, const std::filesystem::path& source,
                               const std::string& path, const std::string& name) {
  // The new document's name also names the command file, so replays within one workspace need
  // different names to stay apart.
  const auto commands = ws.files.path() / (name + ".json");
  const json::Value dumped =
      data_of(run_cli({"dump", source.string(), path, "--out", commands.string(), "--json"}));
  // An empty dump would replay without an error and prove nothing, so at least one command is
  // required.
  EXPECT_GT(dumped.find("commands")->as_int(), 0);
  const auto copy = ws.files.path() / name;
  EXPECT_EQ(run_cli({"create", copy.string()}).exit, Exit::Done);
  const CliOutput r = run_cli({"batch", copy.string(), "--input", commands.string(), "--json"});
  EXPECT_EQ(r.exit, Exit::Done) << r.err;
  // The batch can report a failed command in its output, so this looks at the individual answers
  // and prints them if one went wrong.
  EXPECT_THAT(r.out, Not(HasSubstr(R"("success":false)"))) << r.out;
  return copy;
}

// The value without what names a paragraph's style: a new document holds only the default
// styles, so their names and the heading levels they give are not rebuilt.
std::string without_style_names(const json::Value& v) {
  // Walks the value recursively and writes it as text for comparison, not as valid JSON:
  // {"style":"Heading1","text":"a"} becomes {text:"a",}. Members keep their order, so two values
  // match only if they list the same members in the same order.
  if (v.is_array()) {
    std::string out = "[";
    for (const json::Value& item : v.as_array()) out += without_style_names(item) + ",";
    return out + "]";
  }
  if (!v.is_object()) return json::write(v);
  std::string out = "{";
  for (const auto& [key, value] : v.as_object()) {
    // The style key is dropped only when it holds a string, the style's name. A style member of
    // another type stays in the comparison.
    if (key == "style_name" || key == "is_heading" || key == "heading_level" ||
        (key == "style" && value.is_string()))
      continue;
    out += std::string(key.as_string()) + ":" + without_style_names(value) + ",";
  }
  return out + "}";
}

// Falls back to an empty object when the view has no paragraphs, so a caller can test
// find("paragraphs") or find("tables") and stop cleanly instead of following a null pointer here.
json::Value annotated(const std::filesystem::path& doc) {
  const json::Value data = data_of(run_cli({"view", doc.string(), "annotated", "--json"}));
  const json::Value* content = data.find("content");
  return content && content->find("paragraphs") ? *content : json::Value(json::Object());
}

// Dumps a document with mixed content, replays it on a new one and compares the two through
// several views. The annotated view covers text, tables and the content hash, and the get command
// covers the finer run and paragraph formats.
TEST(PloverkitDump, AWordDocumentReplaysOnANewOneWithItsTextTablesAndRunFormats) {
  Workspace ws;
  // The second run holds a literal tab character inside its text as well as a w:tab and a w:br
  // element. All three have to survive the trip through the command list.
  const std::string run =
      R"(<w:r><w:rPr><w:rFonts w:ascii="Liberation Serif"/><w:b/><w:i/><w:color w:val="C00000"/><w:sz w:val="28"/><w:u w:val="single"/></w:rPr><w:t>Fett</w:t></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> und	Tab</w:t><w:tab/><w:t>nach</w:t><w:br/><w:t>Zeile</w:t></w:r>)";
  // The body has a formatted heading, a plain and an empty paragraph, a table whose first cell has
  // two paragraphs and whose third is empty, and a paragraph with a drawing in front of its text.
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:jc w:val=\"center\"/></w:pPr>" + run + "</w:p>" +
      para("plain") + "<w:p/>" +
      "<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"single\"/></w:tblBorders></w:tblPr>"
      "<w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>"
      "<w:tr><w:tc><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>a1</w:t></w:r></w:p>" +
      para("a1 second") + "</w:tc><w:tc>" + para("b1") + "</w:tc></w:tr>"
      "<w:tr><w:tc><w:p/></w:tc><w:tc>" + para("b2") + "</w:tc></w:tr></w:tbl>" +
      "<w:p><w:r><w:drawing/></w:r><w:r><w:t>after a picture</w:t></w:r></w:p>";
  const auto source = word_with_body(ws, body);
  const auto copy = replayed(ws, source, "/", "copy.docx");

  const json::Value before = annotated(source), after = annotated(copy);
  ASSERT_TRUE(before.find("paragraphs") && after.find("paragraphs"));
  EXPECT_EQ(without_style_names(*after.find("paragraphs")),
            without_style_names(*before.find("paragraphs")));
  EXPECT_EQ(without_style_names(*after.find("tables")), without_style_names(*before.find("tables")));
  // Equal hashes give a second verdict on the content, independent of the text form built by
  // without_style_names.
  EXPECT_EQ(after.find("content_hash")->as_string(), before.find("content_hash")->as_string());
  // What the annotated view leaves out: italics, sizes, fonts and alignment.
  for (const std::string path : {"/body/p[1]", "/body/tbl[1]/tr[1]/tc[1]/p[1]"}) {
    EXPECT_EQ(without_style_names(data_of(run_cli({"get", copy.string(), path, "--depth", "1", "--json"}))),
              without_style_names(data_of(run_cli({"get", source.string(), path, "--depth", "1", "--json"}))))
        << path;
  }
  EXPECT_THAT(part_of(copy, "word/document.xml"), HasSubstr(R"(w:ascii="Liberation Serif")"));
  EXPECT_THAT(run_cli({"validate", copy.string(), "--json"}).out, HasSubstr(R"("valid":true)"));

  // The picture is named, not silently dropped.
  const json::Value dumped = data_of(run_cli({"dump", source.string(), "--json"}));
  // The drawing's paragraph follows a heading, a plain and an empty paragraph, and the table
  // between them is not counted, so its path is /body/p[4]. Its text is still replayed; the
  // skipped list accounts for the rest.
  EXPECT_THAT(json::write(*dumped.find("skipped")), HasSubstr(R"("path":"/body/p[4]")"));
}

// Replays the whole fixture, then one table on its own, and compares the table's cells with those
// in the source.
TEST(PloverkitDump, OneElementAndTheWholeFixtureReplay) {
  Workspace ws;
  const auto source = ws.copy("licenses.docx");
  const auto whole = replayed(ws, source, "/", "whole.docx");
  EXPECT_EQ(text_lines(whole), text_lines(source));

  const auto table = replayed(ws, source, "/body/tbl[1]", "table.docx");
  const json::Value view = annotated(table);
  ASSERT_TRUE(view.find("tables"));
  const json::Value tables = *view.find("tables");
  ASSERT_EQ(tables.as_array().size(), 1u);
  EXPECT_EQ(without_style_names(*tables.as_array()[0].find("cells")),
            without_style_names(*annotated(source).find("tables")->as_array()[0].find("cells")));

  // The three paths fail for different reasons: an index past the end, a row that is not a direct
  // child of the body, and a slide in a Word document. They get the same message, with the path as
  // it was given.
  for (const std::string path : {"/body/p[999]", "/body/tr[1]", "/slide[1]"}) {
    const CliOutput r = run_cli({"dump", source.string(), path});
    EXPECT_EQ(r.exit, Exit::Failed) << path;
    EXPECT_THAT(r.err, HasSubstr("no element at " + path));
  }
}

// Builds a document from nothing through add alone, checking the path that each command answers,
// and then tries additions that must be refused. The steps depend on each other, as later paths
// point into elements added earlier.
TEST(PloverkitAdd, WordParagraphsRunsAndTablesAndTheirRefusals) {
  Workspace ws;
  const auto doc = ws.files.path() / "new.docx";
  ASSERT_EQ(run_cli({"create", doc.string()}).exit, Exit::Done);
  // Puts the command and the file in front of the case's arguments and returns the first line of
  // the plain output, which is the path of the new element. Output without a newline would be
  // returned whole.
  const auto added = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"add", doc.string()});
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Done) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  };
  EXPECT_EQ(added({"/body", "--type", "paragraph", "--prop", "text=Erster Absatz", "--prop",
                   "alignment=center"}),
            "/body/p[1]");
  // A new table gets a paragraph in its cells, as Word requires. That is why the next command can
  // add a run at tr[2]/tc[3]/p[1], and why a paragraph added to the first cell becomes p[2].
  EXPECT_EQ(added({"/body", "--type", "table", "--prop", "rows=2", "--prop", "columns=3"}),
            "/body/tbl[1]");
  EXPECT_EQ(added({"/body/tbl[1]/tr[2]/tc[3]/p[1]", "--type", "run", "--prop", "text=unten",
                   "--prop", "bold=true"}),
            "/body/tbl[1]/tr[2]/tc[3]/p[1]/r[1]");
  EXPECT_EQ(added({"/body/tbl[1]/tr[1]/tc[1]", "--type", "paragraph"}), "/body/tbl[1]/tr[1]/tc[1]/p[2]");
  // The table stands between the two body paragraphs but does not count among them, so the last
  // one is p[2].
  EXPECT_EQ(added({"/body", "--type", "paragraph", "--prop", "text=Letzter"}), "/body/p[2]");
  // Three empty cells joined by " | " give " |  | ". The first cell holds two empty paragraphs by
  // now, yet its line is no different, so empty paragraphs add no separator.
  EXPECT_THAT(text_lines(doc), ElementsAre("Erster Absatz", " |  | ", " |  | unten", "Letzter"));
  // New blocks go before the section's properties, which close the body.
  const std::string xml = part_of(doc, "word/document.xml");
  EXPECT_LT(xml.find("Letzter"), xml.find("<w:sectPr"));
  EXPECT_THAT(run_cli({"validate", doc.string(), "--json"}).out, HasSubstr(R"("valid":true)"));

  // The refusals share the document built above, and one comparison after the loop covers them
  // together.
  const std::string bytes = base::read_file(doc);
  // The cases cover a wrong parent, a missing element, values out of range or of the wrong kind,
  // and an unknown property, whose message names both the property and the element type.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"/body/p[1]", "--type", "paragraph"}, "a paragraph is added to /body or a table cell"},
      {{"/body", "--type", "run"}, "a run is added to a paragraph"},
      {{"/body/p[9]", "--type", "run"}, "no element at /body/p[9]"},
      {{"/body", "--type", "table", "--prop", "rows=0"}, "invalid rows"},
      {{"/body", "--type", "table", "--prop", "columns=2.5"}, "invalid columns"},
      {{"/body", "--type", "paragraph", "--prop", "alignment=middle"}, "invalid alignment"},
      {{"/body/p[1]", "--type", "run", "--prop", "size=big"}, "invalid size"},
      {{"/body/p[1]", "--type", "run", "--prop", "colour=red"}, "unknown property colour for a run"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"add", doc.string()});
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Failed) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
  EXPECT_EQ(base::read_file(doc), bytes);
}

}  // namespace
}  // namespace tallow::ploverkit
