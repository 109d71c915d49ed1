// Queries and batches over Word, Excel and PowerPoint documents: the paths and texts a query
// answers, sets of text, values and formats, new slides and text boxes, sheet headers and
// footers, and the inert HTML view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "json/reader.h"
#include "ploverkit/ploverkit_testing.h"

namespace tallow::ploverkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::part_of;
using testing::Workspace;

// One match as the tool reports it. The defaulted comparison lets ElementsAre compare path and
// text together, and operator<< lets GoogleTest print a mismatch readably.
struct QueryHit {
  std::string path;
  std::string text;
  bool operator==(const QueryHit&) const = default;
};
std::ostream& operator<<(std::ostream& os, const QueryHit& h) {
  return os << h.path << " = " << h.text;
}

// Runs the query in-process and reads data.results from the JSON reply, in the order given. The
// exit code is checked first, so a refused query shows its stderr; the fields are then followed
// without a null check, so this is for queries that succeed.
std::vector<QueryHit> query(const std::filesystem::path& doc, const std::string& selector,
                            const std::string& find) {
  const CliOutput r = run_cli({"query", doc.string(), selector, "--find", find, "--json"});
  EXPECT_EQ(r.exit, Exit::Done) << r.err;
  std::vector<QueryHit> hits;
  const json::Value reply = json::parse(r.out);
  for (const json::Value& h : reply.find("data")->find("results")->as_array())
    hits.push_back({std::string(h.find("path")->as_string()),
                    std::string(h.find("text")->as_string())});
  return hits;
}

// The results of a batch reply, as "ok:output" or "fail:error".
std::vector<std::string> results(const CliOutput& r) {
  // Done is expected even for batches with failing commands, because each command reports its own
  // success; the list has one entry per command in order, such as "ok:/body/p[1]".
  EXPECT_EQ(r.exit, Exit::Done) << r.err << r.out;
  std::vector<std::string> out;
  const json::Value reply = json::parse(r.out);
  for (const json::Value& item : reply.find("data")->find("results")->as_array()) {
    if (item.find("success")->as_bool())
      out.push_back("ok:" + std::string(item.find("output")->as_string()));
    else
      out.push_back("fail:" + std::string(item.find("error")->as_string()));
  }
  return out;
}

// A Word document whose body is `body` (inside w:body), from the LibreOffice-made fixture.
std::filesystem::path word_with_body(Workspace& ws, const std::string& body) {
  // Only word/document.xml is replaced; styles, relationships and content types stay those of the
  // fixture. `body` may use only the w: prefix, the one declared here, and the section properties
  // are added after it because they come last in w:body.
  const std::string doc =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:body>)" + body + R"(<w:sectPr/></w:body></w:document>)";
  // The name is fixed, so a second call in the same workspace writes over the first document.
  return ws.files.write("made.docx",
                        testing::with_parts(testing::fixture("licenses.docx"),
                                            {{"word/document.xml", doc}}));
}

TEST(PloverkitQuery, FixturesAnswerPathsAndTextsInDocumentOrder) {
  Workspace ws;
  const auto docx = ws.copy("licenses.docx");
  const auto hits = query(docx, "paragraph", "FREE SOFTWARE FOUNDATION");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, "/body/p[4]");
  EXPECT_THAT(hits[0].text, HasSubstr("We, the Free Software Foundation, use"));
  // A paragraph in a table is addressed through table, row and cell and is numbered within its
  // cell.
  EXPECT_EQ(hits[1], (QueryHit{"/body/tbl[1]/tr[1]/tc[2]/p[1]", "Free Software Foundation"}));
  // Lower-case "june" finds "June": the search ignores case but the reply keeps the document's
  // spelling.
  EXPECT_THAT(query(docx, "paragraph", "29 june"),
              ElementsAre(QueryHit{"/body/tbl[1]/tr[2]/tc[2]/p[2]", "29 June 2007"}));
  // Text and number cells are hits; the formula cell whose result is 21 is not.
  EXPECT_THAT(query(ws.copy("licenses.xlsx"), "cell", "2"),
              ElementsAre(QueryHit{"/licenses/A3", "Apache-2.0"}, QueryHit{"/licenses/B3", "2"},
                          QueryHit{"/licenses/A4", "LGPL-2.1"},
                          QueryHit{"/licenses/A5", "MPL-2.0"}));
  EXPECT_THAT(query(ws.copy("licenses.pptx"), "paragraph", "source"),
              ElementsAre(QueryHit{"/slide[1]/shape[2]/p[2]", "Source Code"}));
}

TEST(PloverkitQuery, CellsCarryTheirValue) {
  Workspace ws;
  const CliOutput r =
      run_cli({"query", ws.copy("licenses.xlsx").string(), "cell", "--find", "gpl-3", "--json"});
  // The whole reply is compared, final newline included, so this also fixes the order of the keys.
  EXPECT_EQ(r.out,
            R"({"success":true,"data":{"results":[{"path":"/licenses/A2","text":"GPL-3",)"
            R"("value":"GPL-3"}]}})"
            "\n");
}

TEST(PloverkitQuery, ParagraphTextRules) {
  Workspace ws;
  // Tabs and breaks as characters, deleted text and field codes left out, nested tables
  // addressed through their cells, full lower-casing (final sigma, dotted I).
  const auto doc = word_with_body(
      ws, R"(<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p>)"
          R"(<w:p><w:r><w:t xml:space="preserve">kept </w:t></w:r><w:del><w:r>)"
          R"(<w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>new</w:t></w:r></w:ins></w:p>)"
          R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText>)"
          R"(</w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>7</w:t></w:r>)"
          R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"
          R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>outer</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/>)"
          R"(<w:p><w:r><w:t>ΟΔΟΣ inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>)"
          R"(<w:p><w:r><w:t>İstanbul</w:t></w:r></w:p>)");
  // An empty search text matches every paragraph, the empty one in the nested table too, which
  // makes this a listing of all paths. The table does not count among the paragraphs, so the one
  // after it is /body/p[4].
  EXPECT_THAT(query(doc, "paragraph", ""),
              ElementsAre(QueryHit{"/body/p[1]", "a\tb\nc"}, QueryHit{"/body/p[2]", "kept new"},
                          QueryHit{"/body/p[3]", "7"},
                          QueryHit{"/body/tbl[1]/tr[1]/tc[1]/p[1]", "outer"},
                          QueryHit{"/body/tbl[1]/tr[1]/tc[1]/tbl[1]/tr[1]/tc[1]/p[1]", ""},
                          QueryHit{"/body/tbl[1]/tr[1]/tc[1]/tbl[1]/tr[1]/tc[1]/p[2]", "ΟΔΟΣ inner"},
                          QueryHit{"/body/p[4]", "İstanbul"}));
  // Neither deleted text nor a field's instruction can be found; the field's shown result, 7, is
  // the text of /body/p[3].
  EXPECT_THAT(query(doc, "paragraph", "gone"), ElementsAre());
  EXPECT_THAT(query(doc, "paragraph", "PAGE"), ElementsAre());
  // Full lower-casing turns the last letter of ΟΔΟΣ into a final sigma, the form typed here;
  // mapping letter by letter would give the other sigma and miss.
  EXPECT_THAT(query(doc, "paragraph", "οδος"), ::testing::SizeIs(1));
  // İ lower-cases to two code points, i and a combining dot, and the text searched for is spelt
  // that way.
  EXPECT_THAT(query(doc, "paragraph", "i̇stanbul"), ::testing::SizeIs(1));
}

TEST(PloverkitBatch, SetParagraphTextKeepsPropertiesAndBookmarks) {
  Workspace ws;
  const auto doc = word_with_body(
      ws, R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:bookmarkStart w:id="0" w:name="m"/>)"
          R"(<w:r><w:rPr><w:b/></w:rPr><w:t>old </w:t></w:r><w:hyperlink><w:r><w:t>link</w:t>)"
          R"(</w:r></w:hyperlink><w:bookmarkEnd w:id="0"/></w:p>)");
  // `text` and `value` carry the same string, and it is written once. Inside the raw literal, \t
  // and \n are JSON escapes, read as a tab and a line break.
  EXPECT_THAT(results(ws.batch(doc, R"([{"command":"set","path":"/body/p[1]","props":)"
                                    R"({"text":"one\ttwo\nthree","value":"one\ttwo\nthree"}}])")),
              ElementsAre("ok:/body/p[1]"));
  // Tab and line break become w:tab and w:br inside one run, which keeps the bold of the old first
  // run. The old runs and the hyperlink go, while the paragraph properties and both ends of the
  // bookmark stay around the new run.
  EXPECT_THAT(part_of(doc, "word/document.xml"),
              HasSubstr(R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr>)"
                        R"(<w:bookmarkStart w:id="0" w:name="m"/><w:r><w:rPr><w:b/></w:rPr>)"
                        R"(<w:t xml:space="preserve">one</w:t><w:tab/>)"
                        R"(<w:t xml:space="preserve">two</w:t><w:br/>)"
                        R"(<w:t xml:space="preserve">three</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>)"));
  EXPECT_THAT(query(doc, "paragraph", "three"),
              ElementsAre(QueryHit{"/body/p[1]", "one\ttwo\nthree"}));
}

TEST(PloverkitBatch, PathsThatNameNothingFailTheirItemOnly) {
  Workspace ws;
  const auto docx = ws.copy("licenses.docx");
  // Positions count from 1, so p[0] names nothing, and a path must begin with a slash. The four
  // failures leave the fifth command free to succeed.
  EXPECT_THAT(
      results(ws.batch(docx, R"([{"command":"set","path":"/body/p[99]","props":{"text":"x"}},)"
                             R"({"command":"set","path":"/body/tbl[1]/tr[9]/tc[1]/p[1]","props":{"text":"x"}},)"
                             R"({"command":"set","path":"body/p[1]","props":{"text":"x"}},)"
                             R"({"command":"set","path":"/body/p[0]","props":{"text":"x"}},)"
                             R"({"command":"set","path":"/body/p[2]","props":{"text":"Foreword"}}])")),
      ElementsAre("fail:no paragraph at /body/p[99]",
                  "fail:no paragraph at /body/tbl[1]/tr[9]/tc[1]/p[1]",
                  "fail:no paragraph at body/p[1]", "fail:no paragraph at /body/p[0]",
                  "ok:/body/p[2]"));
  // The one good command was saved in spite of the failures before it.
  EXPECT_THAT(query(docx, "paragraph", "foreword"), ElementsAre(QueryHit{"/body/p[2]", "Foreword"}));
  const auto pptx = ws.copy("licenses.pptx");
  // Where the slide itself is missing the message says so; with the slide there but not the shape
  // or table, it names the paragraph.
  EXPECT_THAT(
      results(ws.batch(pptx, R"([{"command":"set","path":"/slide[3]/shape[1]/p[1]","props":{"text":"x"}},)"
                             R"({"command":"set","path":"/slide[1]/shape[9]/p[1]","props":{"text":"x"}},)"
                             R"({"command":"set","path":"/slide[1]/table[1]/tr[1]/tc[1]/p[1]","props":{"text":"x"}}])")),
      ElementsAre("fail:no slide at /slide[3]/shape[1]/p[1]",
                  "fail:no paragraph at /slide[1]/shape[9]/p[1]",
                  "fail:no paragraph at /slide[1]/table[1]/tr[1]/tc[1]/p[1]"));
}

TEST(PloverkitBatch, SetCellValues) {
  Workspace ws;
  const auto xlsx = ws.copy("licenses.xlsx");
  // The JSON type decides the cell type: the string 0012 stays text with its zeros, 42.5 becomes a
  // number and true a boolean stored as 1. An empty string or a lone space clears the cell. `text`
  // works like `value`, and b8 is answered as B8.
  EXPECT_THAT(
      results(ws.batch(xlsx, R"([{"command":"set","path":"/licenses/A2","props":{"value":"0012"}},)"
                             R"({"command":"set","path":"/licenses/B2","props":{"value":42.5}},)"
                             R"({"command":"set","path":"/licenses/C2","props":{"value":true}},)"
                             R"({"command":"set","path":"/licenses/A3","props":{"value":""}},)"
                             R"({"command":"set","path":"/licenses/B3","props":{"value":" "}},)"
                             R"({"command":"set","path":"/licenses/C3","props":{"text":"via text"}},)"
                             R"({"command":"set","path":"/licenses/b8","props":{"value":"no formula"}},)"
                             R"({"command":"set","path":"/licenses/E20","props":{"value":"far"}},)"
                             R"({"command":"set","path":"/licenses/D1","props":{"value":"between"}},)"
                             R"({"command":"set","path":"/licenses/A1","props":{"value":[1]}}])")),
      ElementsAre("ok:/licenses/A2", "ok:/licenses/B2", "ok:/licenses/C2", "ok:/licenses/A3",
                  "ok:/licenses/B3", "ok:/licenses/C3", "ok:/licenses/B8", "ok:/licenses/E20",
                  "ok:/licenses/D1", "fail:value must be a string, a number or a boolean"));
  const std::string sheet = part_of(xlsx, "xl/worksheets/sheet1.xml");
  // Changed cells keep their style, s="0"; texts are written inline in the cell and not added to
  // the shared strings.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="A2" s="0" t="inlineStr"><is><t xml:space="preserve">0012</t></is></c>)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="B2" s="0"><v>42.5</v></c>)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="C2" s="0" t="b"><v>1</v></c>)"));
  // A cleared cell stays in its row as an empty element, so its formatting survives.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="A3" s="0"/>)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="B3" s="0"/>)"));
  // The text set on B8 replaced the formula there, so no SUM is left in the sheet.
  EXPECT_THAT(sheet, Not(HasSubstr("SUM(")));
  // The new D1 follows C1, as cells in a row stand in column order, and has no style of its own,
  // unlike the cells that were there.
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="C1" s="0" t="s"><v>2</v></c><c r="D1" t="inlineStr">)"));
  EXPECT_THAT(sheet, HasSubstr(R"(<row r="20"><c r="E20" t="inlineStr">)"));
  EXPECT_THAT(query(xlsx, "cell", "formula"), ElementsAre(QueryHit{"/licenses/B8", "no formula"}));
}

TEST(PloverkitBatch, AFormulaReplacedDropsTheCalculationChain) {
  Workspace ws;
  const auto source = testing::fixture("licenses.xlsx");
  // The chain is put into the fixture by hand in the three places a package needs it: the content
  // type, the workbook relationship and the part itself.
  std::string types = part_of(source, "[Content_Types].xml");
  types.insert(types.find("</Types>"),
               R"(<Override PartName="/xl/calcChain.xml" ContentType="application/)"
               R"(vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)");
  std::string rels = part_of(source, "xl/_rels/workbook.xml.rels");
  rels.insert(rels.find("</Relationships>"),
              R"(<Relationship Id="rId99" Type="http://schemas.openxmlformats.org/)"
              R"(officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>)");
  const auto xlsx = ws.files.write(
      "chain.xlsx",
      testing::with_parts(source, {{"[Content_Types].xml", types},
                                   {"xl/_rels/workbook.xml.rels", rels},
                                   {"xl/calcChain.xml",
                                    R"(<calcChain xmlns="http://schemas.openxmlformats.org/)"
                                    R"(spreadsheetml/2006/main"><c r="B8" i="1"/></calcChain>)"}}));
  // A plain cell leaves the chain alone; the formula cell takes it away.
  EXPECT_THAT(results(ws.batch(xlsx, R"([{"command":"set","path":"/licenses/A2","props":{"value":"x"}}])")),
              ElementsAre("ok:/licenses/A2"));
  EXPECT_TRUE(testing::parts_of(xlsx).contains("xl/calcChain.xml"));
  // A number, 21, over the formula in B8 takes the calculation chain out. Part, content type and
  // relationship have to go together; a leftover relationship would point to a part that is gone.
  EXPECT_THAT(results(ws.batch(xlsx, R"([{"command":"set","path":"/licenses/B8","props":{"value":21}}])")),
              ElementsAre("ok:/licenses/B8"));
  const auto parts = testing::parts_of(xlsx);
  EXPECT_FALSE(parts.contains("xl/calcChain.xml"));
  EXPECT_THAT(parts.at("[Content_Types].xml"), Not(HasSubstr("calcChain")));
  EXPECT_THAT(parts.at("xl/_rels/workbook.xml.rels"), Not(HasSubstr("calcChain")));
}

// Every save states the range the sheet's cells really cover, whatever <dimension> the sheet
// had: streaming readers size the sheet by it.
TEST(PloverkitSave, TheSheetDimensionCoversItsCells) {
  Workspace ws;
  const std::string part = "xl/worksheets/sheet1.xml";
  const std::string sheet = part_of(testing::fixture("licenses.xlsx"), part);
  const std::string stated = R"(<dimension ref="A1:C8"/>)";
  // with_dimension needs this text: were it missing, find() would give npos and replace() would
  // throw.
  ASSERT_THAT(sheet, HasSubstr(stated));
  // Each call edits the untouched fixture sheet and writes book.xlsx anew, so no case sees the
  // change of another. An empty string takes the element out.
  const auto with_dimension = [&](const std::string& dimension) {
    std::string edited = sheet;
    edited.replace(edited.find(stated), stated.size(), dimension);
    return ws.files.write("book.xlsx",
                          testing::with_parts(testing::fixture("licenses.xlsx"), {{part, edited}}));
  };
  const std::string far = R"([{"command":"set","path":"/licenses/E20","props":{"value":"far"}}])";
  const std::string inside = R"([{"command":"set","path":"/licenses/B2","props":{"value":1}}])";
  // Expected ranges: setting E20 stretches A1:C8 to A1:E20. Setting B2 under a stale A1:B2 gives
  // A1:C8, as the range is counted from the cells and not from the old text. Two rows of two
  // columns imported at A9 fill A9:B10, and with column C from the old rows that makes A1:C10.
  struct Case {
    std::string what, dimension;
    std::function<CliOutput(const std::filesystem::path&)> edit;
    std::string range;
  } cases[] = {
      {"a cell set beyond the range", stated, [&](auto& book) { return ws.batch(book, far); },
       "A1:E20"},
      {"a sheet that stated none", "", [&](auto& book) { return ws.batch(book, far); }, "A1:E20"},
      {"a stale range, a cell set inside", R"(<dimension ref="A1:B2"/>)",
       [&](auto& book) { return ws.batch(book, inside); }, "A1:C8"},
      {"rows imported below", stated,
       [&](auto& book) {
         const auto csv = ws.files.write("more.csv", "x,1\ny,2\n");
         return run_cli({"import", book.string(), "/licenses", csv.string(), "--start-cell", "A9"});
       },
       "A1:C10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto book = with_dimension(c.dimension);
    const CliOutput r = c.edit(book);
    ASSERT_EQ(r.exit, Exit::Done) << r.err << r.out;
    const std::string saved = part_of(book, part);
    EXPECT_THAT(saved, HasSubstr(R"(<dimension ref=")" + c.range + R"("/>)"));
    // First and last match at the same place: the sheet has one dimension, and the old one was
    // replaced, not joined by a second.
    EXPECT_EQ(saved.find("<dimension"), saved.rfind("<dimension"));
    // In its place among the worksheet's children: after the sheet properties, before the views.
    EXPECT_LT(saved.find("<dimension"), saved.find("<sheetViews"));
  }
}

TEST(PloverkitBatch, FormatPropertiesForEachKind) {
  Workspace ws;
  // The same properties go to all three kinds; `alignment` and `horizontalAlignment` are two names
  // for one setting and agree here.
  const std::string props =
      R"({"alignment":"center","fontColor":"#1a2b3c","fontSize":12.0,"horizontalAlignment":"center","lineSpacing":1.5})";
  const auto docx = ws.copy("licenses.docx");
  EXPECT_THAT(results(ws.batch(docx, R"([{"command":"set","path":"/body/p[2]","props":)" + props + "}]")),
              ElementsAre("ok:/body/p[2]"));
  const std::string document = part_of(docx, "word/document.xml");
  // Line spacing is written in 240ths of a line, 1.5 x 240 = 360. The before and after values do
  // not come from the properties and stay on the same element.
  EXPECT_THAT(document, HasSubstr(R"(<w:spacing w:before="0" w:after="283" w:line="360" w:lineRule="auto"/><w:jc w:val="center"/>)"));
  // Word counts font size in half-points, so 12 becomes 24; the colour loses its # and is put in
  // capitals.
  EXPECT_THAT(document, HasSubstr(R"(<w:r><w:rPr><w:color w:val="1A2B3C"/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t>Preamble</w:t>)"));

  const auto pptx = ws.copy("licenses.pptx");
  EXPECT_THAT(results(ws.batch(pptx, R"([{"command":"set","path":"/slide[1]/shape[2]/p[1]","props":)" + props + "}]")),
              ElementsAre("ok:/slide[1]/shape[2]/p[1]"));
  const std::string slide = part_of(pptx, "ppt/slides/slide1.xml");
  // DrawingML counts spacing in thousandths of a percent, 1.5 lines being 150000, and font size in
  // hundredths of a point, 12 being 1200.
  EXPECT_THAT(slide, HasSubstr(R"(<a:lnSpc><a:spcPct val="150000"/></a:lnSpc>)"));
  EXPECT_THAT(slide, HasSubstr(R"(algn="ctr")"));
  EXPECT_THAT(slide, HasSubstr(R"(sz="1200")"));
  EXPECT_THAT(slide, HasSubstr(R"(<a:solidFill><a:srgbClr val="1A2B3C"/></a:solidFill>)"));

  const auto xlsx = ws.copy("licenses.xlsx");
  // The second command gives one property that has no meaning for a cell, so the whole command
  // fails: A3 keeps its old style although its colour and size would have been valid.
  EXPECT_THAT(
      results(ws.batch(xlsx, R"([{"command":"set","path":"/licenses/A2","props":{"alignment":"right","fontColor":"navy","fontSize":14}},)"
                             R"({"command":"set","path":"/licenses/A3","props":)" + props + "}]")),
      ElementsAre("ok:/licenses/A2", "fail:property lineSpacing does not apply to a cell"));
  const std::string styles = part_of(xlsx, "xl/styles.xml");
  // navy is 000080, with FF in front for full opacity. The font name is not among the properties
  // set and is carried over; only size and colour are new.
  EXPECT_THAT(styles, HasSubstr(R"(<font><sz val="14"/><color rgb="FF000080"/><name val="DejaVu Sans"/>)"));
  EXPECT_THAT(styles, HasSubstr(R"(<alignment horizontal="right" vertical="bottom")"));
  const std::string sheet = part_of(xlsx, "xl/worksheets/sheet1.xml");
  // The format is kept in styles.xml, so A2 has to point to another style index instead of 0.
  EXPECT_THAT(sheet, Not(HasSubstr(R"(<c r="A2" s="0")")));
  EXPECT_THAT(sheet, HasSubstr(R"(<c r="A3" s="0")"));
}

TEST(PloverkitBatch, PropertiesThatDoNotApplyFailTheirItemAndNameIt) {
  Workspace ws;
  const auto docx = ws.copy("licenses.docx");
  const auto set = [](const std::string& props) {
    return R"({"command":"set","path":"/body/p[1]","props":)" + props + "}";
  };
  // Each bad value fails its command with the property's name and the value as JSON writes it,
  // strings quoted and numbers bare. An empty fontColor is no error: the last command succeeds.
  EXPECT_THAT(results(ws.batch(docx, "[" + set(R"({"fontColor":"chartreuse-ish"})") + "," +
                                         set(R"({"fontSize":"big"})") + "," +
                                         set(R"({"alignment":"middle"})") + "," +
                                         set(R"({"lineSpacing":-1})") + "," +
                                         set(R"({"shadow":true})") + "," +
                                         set(R"({"fontSize":12,"fontColor":""})") + "]")),
              ElementsAre(R"(fail:invalid fontColor: "chartreuse-ish")",
                          R"(fail:invalid fontSize: "big")",
                          R"(fail:invalid alignment: "middle" (left, center, right or justify))",
                          "fail:invalid lineSpacing: -1", "fail:unknown property shadow",
                          "ok:/body/p[1]"));
}

TEST(PloverkitBatch, SlidesAndTextBoxesAreAdded) {
  Workspace ws;
  const auto pptx = ws.files.path() / "deck.pptx";
  // A created deck has no slides, so /slide[1] exists only after the first batch command has run;
  // later commands in a batch see what earlier ones made.
  ASSERT_EQ(run_cli({"create", pptx.string()}).exit, Exit::Done);
  const std::string title =
      R"({"command":"add","parent":"/slide[1]","props":{"bold":"true","color":"1A1A2E","fill":"none",)"
      R"("height":"3cm","line":"none","preset":"rect","size":"36","text":"Title & <more>","width":"31cm",)"
      R"("x":"1cm","y":"1cm"},"type":"shape"})";
  // Numbers are given in order of success: /slide[2] fails as a parent because it is not there
  // yet, the slide with the unknown layout takes no number, and the last command then makes
  // /slide[2].
  EXPECT_THAT(
      results(ws.batch(pptx,
                       R"([{"command":"add","parent":"/","props":{"background":"FFFFFF","layout":"blank"},"type":"slide"},)" +
                           title + "," +
                           R"({"command":"add","parent":"/slide[1]","props":{"text":"a\nb","x":"10mm","y":"2in","width":"100pt","height":"914400"},"type":"shape"},)"
                           R"({"command":"add","parent":"/slide[2]","props":{},"type":"shape"},)"
                           R"({"command":"add","parent":"/","props":{"layout":"no such"},"type":"slide"},)"
                           R"({"command":"add","parent":"/slide[1]","props":{"x":"3 furlongs"},"type":"shape"},)"
                           R"({"command":"add","parent":"/","props":{"layout":"blank"},"type":"slide"}])")),
      ElementsAre("ok:/slide[1]", "ok:/slide[1]/shape[1]", "ok:/slide[1]/shape[2]",
                  "fail:no slide at /slide[2]", "fail:no slide layout named no such",
                  "fail:invalid x: 3 furlongs", "ok:/slide[2]"));
  // In a new text box a line break starts a second paragraph, so "a\nb" gives p[1] and p[2].
  EXPECT_THAT(query(pptx, "paragraph", ""),
              ElementsAre(QueryHit{"/slide[1]/shape[1]/p[1]", "Title & <more>"},
                          QueryHit{"/slide[1]/shape[2]/p[1]", "a"},
                          QueryHit{"/slide[1]/shape[2]/p[2]", "b"}));
  const std::string slide = part_of(pptx, "ppt/slides/slide1.xml");
  // Lengths become EMU: 10 mm x 36000 = 360000, 2 in x 914400 = 1828800, 100 pt x 12700 = 1270000.
  // A number with no unit is taken as EMU already.
  EXPECT_THAT(slide, HasSubstr(R"(<a:off x="360000" y="1828800"/><a:ext cx="1270000" cy="914400"/>)"));
  // A size of 36 is in points and is stored as 3600; bold is accepted as the string true.
  EXPECT_THAT(slide, HasSubstr(R"(<a:rPr lang="en-US" sz="3600" b="1" dirty="0"><a:solidFill><a:srgbClr val="1A1A2E"/>)"));
  // "none" writes an explicit noFill for the fill and again inside the line, rather than leaving
  // the elements out.
  EXPECT_THAT(slide, HasSubstr(R"(<a:noFill/><a:ln><a:noFill/></a:ln>)"));
  EXPECT_THAT(slide, HasSubstr(R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="FFFFFF"/>)"));
  const std::string presentation = part_of(pptx, "ppt/presentation.xml");
  // PresentationML slide ids begin at 256, so the two slides get 256 and 257.
  EXPECT_THAT(presentation, HasSubstr(R"(<p:sldId id="256" r:id=")"));
  EXPECT_THAT(presentation, HasSubstr(R"(<p:sldId id="257" r:id=")"));
}

// tables.pptx: LibreOffice's conversion of tables.fodp, two slides with a table each.
TEST(PloverkitPresentationTables, CellParagraphsAreQueriedInDocumentOrder) {
  Workspace ws;
  const auto deck = ws.copy("tables.pptx");
  EXPECT_THAT(query(deck, "paragraph", "MAIN"),
              ElementsAre(QueryHit{"/slide[1]/table[1]/tr[2]/tc[1]/p[1]", "main"},
                          QueryHit{"/slide[1]/table[1]/tr[2]/tc[2]/p[2]",
                                   "No package in main requires software outside of main."},
                          QueryHit{"/slide[1]/table[1]/tr[3]/tc[2]/p[1]",
                                   "Packages that comply with the DFSG but depend on packages "
                                   "outside of main."}));
  // A table's frame is not a shape: the text box after it is still shape 2.
  EXPECT_THAT(query(deck, "paragraph", "debian"),
              ElementsAre(QueryHit{"/slide[1]/shape[1]/p[1]", "Debian archive areas"},
                          QueryHit{"/slide[2]/table[1]/tr[1]/tc[2]/p[1]", "Debian 12"},
                          QueryHit{"/slide[2]/table[1]/tr[2]/tc[2]/p[1]", "Debian 13"}));
  EXPECT_THAT(query(deck, "paragraph", "release"),
              ElementsAre(QueryHit{"/slide[2]/shape[1]/p[1]", "Release names"},
                          QueryHit{"/slide[2]/shape[2]/p[1]", "Testing is the next stable release."}));
  const CliOutput html = run_cli({"view", deck.string(), "html"});
  EXPECT_THAT(html.out, HasSubstr("<table>\n<tr><td><p>bookworm</p>\n</td><td><p>Debian 12</p>\n"
                                  "</td></tr>\n<tr><td><p>trixie</p>"));
}

TEST(PloverkitPresentationTables, SetsChangeOnlyTheAddressedCell) {
  Workspace ws;
  const auto deck = ws.copy("tables.pptx");
  const auto before = testing::parts_of(deck);
  // The first command sets text, the second only format. The four that follow each go one past the
  // end at another level: table 2, row 5, cell 3 and paragraph 3 do not exist.
  EXPECT_THAT(
      results(ws.batch(deck,
                       R"([{"command":"set","path":"/slide[1]/table[1]/tr[2]/tc[2]/p[2]","props":{"text":"Nothing in main needs <non-free> & contrib.\nSecond line"}},)"
                       R"({"command":"set","path":"/slide[1]/table[1]/tr[4]/tc[1]/p[1]","props":{"fontSize":20,"fontColor":"#aa0000","alignment":"center"}},)"
                       R"({"command":"set","path":"/slide[1]/table[2]/tr[1]/tc[1]/p[1]","props":{"text":"x"}},)"
                       R"({"command":"set","path":"/slide[1]/table[1]/tr[5]/tc[1]/p[1]","props":{"text":"x"}},)"
                       R"({"command":"set","path":"/slide[1]/table[1]/tr[1]/tc[3]/p[1]","props":{"text":"x"}},)"
                       R"({"command":"set","path":"/slide[1]/table[1]/tr[2]/tc[2]/p[3]","props":{"text":"x"}}])")),
      ElementsAre("ok:/slide[1]/table[1]/tr[2]/tc[2]/p[2]", "ok:/slide[1]/table[1]/tr[4]/tc[1]/p[1]",
                  "fail:no paragraph at /slide[1]/table[2]/tr[1]/tc[1]/p[1]",
                  "fail:no paragraph at /slide[1]/table[1]/tr[5]/tc[1]/p[1]",
                  "fail:no paragraph at /slide[1]/table[1]/tr[1]/tc[3]/p[1]",
                  "fail:no paragraph at /slide[1]/table[1]/tr[2]/tc[2]/p[3]"));
  // The angle brackets and the ampersand come back as typed, and in a set the line break stays
  // inside the one paragraph, unlike the text of a new box.
  EXPECT_THAT(query(deck, "paragraph", "needs"),
              ElementsAre(QueryHit{"/slide[1]/table[1]/tr[2]/tc[2]/p[2]",
                                   "Nothing in main needs <non-free> & contrib.\nSecond line"}));
  // The first paragraph of the same cell is untouched.
  EXPECT_THAT(query(deck, "paragraph", "that comply with the DFSG."),
              ElementsAre(QueryHit{"/slide[1]/table[1]/tr[2]/tc[2]/p[1]",
                                   "Packages that comply with the DFSG."}));
  const auto after = testing::parts_of(deck);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    // Both good commands address slide 1, so this is the one part allowed to differ; even the
    // other slide stays byte for byte.
    if (name == "ppt/slides/slide1.xml") continue;
    EXPECT_EQ(after.at(name), bytes) << name;
  }
  const std::string slide = after.at("ppt/slides/slide1.xml");
  // The text is escaped for XML, and the line break is an a:br after the first run.
  EXPECT_THAT(slide, HasSubstr("<a:t>Nothing in main needs &lt;non-free&gt; &amp; contrib.</a:t></a:r><a:br"));
  EXPECT_THAT(slide, HasSubstr(R"(<a:solidFill><a:srgbClr val="AA0000"/></a:solidFill>)"));
  EXPECT_THAT(slide, HasSubstr(R"(sz="2000")"));
  EXPECT_THAT(slide, HasSubstr(R"(algn="ctr")"));
}

TEST(PloverkitSet, SheetHeaderAndFooterCodes) {
  Workspace ws;
  const auto xlsx = ws.copy("licenses.xlsx");
  // Each call is a run of its own that loads and saves the workbook, so a later property has to
  // keep what an earlier one stored.
  const auto set = [&](const std::string& prop) {
    return run_cli({"set", xlsx.string(), "/licenses", "--prop", prop, "--json"});
  };
  // In these codes &C and &R choose the centre and right section, &P is the page number and &D the
  // date; the quoted part names font and style.
  EXPECT_EQ(set("header=&C&\"Arial,Bold\"Page &P").exit, Exit::Done);
  EXPECT_EQ(set("footer=&R&D").exit, Exit::Done);
  std::string sheet = part_of(xlsx, "xl/worksheets/sheet1.xml");
  // The footer was set in a later run and the header is still there. Ampersands are escaped in the
  // XML; the two attributes are not set by this test and stay as the workbook had them.
  EXPECT_THAT(sheet, HasSubstr(R"(<headerFooter differentFirst="false" differentOddEven="false">)"
                               R"(<oddHeader>&amp;C&amp;"Arial,Bold"Page &amp;P</oddHeader>)"
                               R"(<oddFooter>&amp;R&amp;D</oddFooter>)"));
  // The element sits where the schema puts it: after the page setup.
  EXPECT_LT(sheet.find("<pageSetup"), sheet.find("<headerFooter"));
  // An empty value removes the header element and leaves the footer.
  EXPECT_EQ(set("header=").exit, Exit::Done);
  sheet = part_of(xlsx, "xl/worksheets/sheet1.xml");
  EXPECT_THAT(sheet, Not(HasSubstr("oddHeader")));
  EXPECT_THAT(sheet, HasSubstr("<oddFooter>"));
  const CliOutput bad = run_cli({"set", xlsx.string(), "/nosheet", "--prop", "header=x"});
  EXPECT_EQ(bad.exit, Exit::Failed);
  EXPECT_THAT(bad.err, HasSubstr("no sheet at /nosheet"));
  // A made workbook without a page setup gets the element placed alike.
  const auto fresh = ws.files.path() / "fresh.xlsx";
  ASSERT_EQ(run_cli({"create", fresh.string()}).exit, Exit::Done);
  EXPECT_EQ(run_cli({"set", fresh.string(), "/Sheet1", "--prop", "footer=&P"}).exit, Exit::Done);
  EXPECT_THAT(part_of(fresh, "xl/worksheets/sheet1.xml"),
              HasSubstr("<headerFooter><oddFooter>&amp;P</oddFooter></headerFooter>"));
}

TEST(PloverkitAdd, SlidesAndShapesFromTheCommandLine) {
  Workspace ws;
  const auto pptx = ws.copy("licenses.pptx");
  const auto docx = ws.copy("licenses.docx");
  const CliOutput slide = run_cli({"add", pptx.string(), "/", "--type", "slide"});
  ASSERT_EQ(slide.exit, Exit::Done) << slide.err;
  // Without --json the reply is the new slide's path and a newline; cutting the newline leaves a
  // path that serves as the parent of the shape.
  const std::string added = slide.out.substr(0, slide.out.size() - 1);
  const CliOutput shape = run_cli({"add", pptx.string(), added, "--type", "shape", "--prop",
                                   "text=Neue Folie", "--prop", "width=5cm", "--prop",
                                   "height=2cm", "--json"});
  ASSERT_EQ(shape.exit, Exit::Done) << shape.err;
  EXPECT_THAT(query(pptx, "paragraph", "neue folie"),
              ElementsAre(QueryHit{added + "/shape[1]/p[1]", "Neue Folie"}));

  // Kept to show, after the three refusals, that none of them touched the document.
  const std::string before = base::read_file(docx);
  struct Case {
    std::vector<std::string> args;
    Exit exit;
    std::string err;
  } cases[] = {
      {{"add", docx.string(), "/body", "--type", "picture"}, Exit::Failed,
       "add picture is not supported for a Word document"},
      {{"add", docx.string(), "/body", "--type", "paragraph", "--after", "/body/p[1]"},
       Exit::Failed, "--after and --before are not supported"},
      {{"add", docx.string(), "/body"}, Exit::Usage, "add needs --type"},
  };
  for (const Case& c : cases) {
    const CliOutput r = run_cli(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
  EXPECT_EQ(base::read_file(docx), before);
}

TEST(PloverkitRemove, ElementsGoAndTheRestKeepsItsOrder) {
  Workspace ws;
  const auto docx = ws.copy("licenses.docx");
  const auto xlsx = ws.copy("licenses.xlsx");
  const auto pptx = ws.copy("licenses.pptx");
  // Reads one element with get: its `text`, or `value` if it has no text. A failed read is
  // returned as a string starting with "error: ", so it shows up in the comparison instead of a
  // null access.
  const auto text_at = [](const std::filesystem::path& doc, const std::string& path) {
    const CliOutput r = run_cli({"get", doc.string(), path, "--depth", "0", "--json"});
    if (r.exit != Exit::Done) return "error: " + r.err;
    // Copied out, because the parsed reply is a temporary that ends with this statement.
    const json::Value element = *json::parse(r.out).find("data");
    const json::Value* t = element.find("text");
    if (!t) t = element.find("value");
    return std::string(t->as_string());
  };
  // Taken before the removal: once p[2] is gone, the old third paragraph must answer at
  // /body/p[2].
  const std::string third = text_at(docx, "/body/p[3]");
  EXPECT_EQ(run_cli({"remove", docx.string(), "/body/p[2]"}).out, "/body/p[2]\n");
  EXPECT_EQ(text_at(docx, "/body/p[2]"), third);
  EXPECT_EQ(run_cli({"remove", docx.string(), "/body/tbl[1]/tr[1]"}).exit, Exit::Done);
  // The second row has moved up to tr[1]; its second cell holds the date.
  EXPECT_THAT(text_at(docx, "/body/tbl[1]/tr[1]/tc[2]"), HasSubstr("29 June 2007"));

  // In a sheet, removing empties the cells and moves nothing: B2 and B8 read as empty and A3 is
  // still A3.
  EXPECT_EQ(run_cli({"remove", xlsx.string(), "/licenses/A2:C2"}).exit, Exit::Done);
  EXPECT_EQ(run_cli({"remove", xlsx.string(), "/licenses/B8"}).exit, Exit::Done);
  EXPECT_EQ(text_at(xlsx, "/licenses/B2"), "");
  EXPECT_EQ(text_at(xlsx, "/licenses/B8"), "");
  EXPECT_EQ(text_at(xlsx, "/licenses/A3"), "Apache-2.0");
  EXPECT_THAT(query(xlsx, "cell", "gpl-3"), ElementsAre());

  const std::string second_shape = text_at(pptx, "/slide[1]/shape[2]");
  EXPECT_EQ(run_cli({"remove", pptx.string(), "/slide[1]/shape[1]"}).exit, Exit::Done);
  EXPECT_EQ(text_at(pptx, "/slide[1]/shape[1]"), second_shape);
}

TEST(PloverkitRemove, RefusalsLeaveTheFileAsItWas) {
  Workspace ws;
  const auto docx = ws.copy("licenses.docx");
  const auto xlsx = ws.copy("licenses.xlsx");
  const auto pptx = ws.copy("licenses.pptx");
  // A one-row, one-paragraph table made in place.
  const auto small = word_with_body(
      ws, R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>only</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>)");
  // The `small` rows guard what Word needs: a cell holds at least one paragraph and a table at
  // least one row, so the last of either cannot go. A sheet or a slide as a whole is refused as
  // well.
  struct Case {
    std::filesystem::path doc;
    std::string path;
    std::string err;
  } cases[] = {
      {docx, "/body/p[999]", "no element at /body/p[999]"},
      {docx, "/body/tbl[1]/tr[1]/tc[1]", "remove takes a paragraph, table, row or content control"},
      {docx, "/body", "no element at /body"},
      {small, "/body/tbl[1]/tr[1]/tc[1]/p[1]", "keeps one paragraph"},
      {small, "/body/tbl[1]/tr[1]", "the table's last row"},
      {xlsx, "/licenses", "remove takes a cell or a range"},
      {xlsx, "/nosheet/A1", "no sheet at"},
      {pptx, "/slide[1]", "remove takes a shape, table or picture"},
      {pptx, "/slide[1]/shape[99]", "no element at"},
  };
  for (const Case& c : cases) {
    // Read anew for each row and compared as bytes, so a refusal that still changed the file would
    // be caught.
    const std::string before = base::read_file(c.doc);
    const CliOutput r = run_cli({"remove", c.doc.string(), c.path, "--json"});
    EXPECT_EQ(r.exit, Exit::Failed) << c.path;
    // With --json the error goes to both streams: the message on stderr and an error object on
    // stdout.
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.path;
    EXPECT_THAT(r.out, HasSubstr(R"({"success":false,"error":)")) << c.path;
    EXPECT_EQ(base::read_file(c.doc), before) << c.path;
  }
}

TEST(PloverkitSet, AWordTableCellTakesTheTextAsItsOneParagraph) {
  Workspace ws;
  const auto doc = ws.copy("licenses.docx");
  const std::string cell = "/body/tbl[1]/tr[2]/tc[2]";
  // In the fixture this cell has a second paragraph, "29 June 2007". The first command makes the
  // text the only one, so p[2] already fails in the next command of the same batch; the third
  // formats the cell as a whole.
  EXPECT_THAT(
      results(ws.batch(doc, R"([{"command":"set","path":")" + cell + R"(","props":{"text":"Version 4"}},)"
                            R"({"command":"set","path":")" + cell + R"(/p[2]","props":{"text":"x"}},)"
                            R"({"command":"set","path":")" + cell + R"(","props":{"fontColor":"red"}}])")),
      ElementsAre("ok:" + cell, "fail:no paragraph at " + cell + "/p[2]", "ok:" + cell));
  const CliOutput got = run_cli({"get", doc.string(), cell, "--json"});
  const json::Value element = *json::parse(got.out).find("data");
  EXPECT_EQ(element.find("text")->as_string(), "Version 4");
  ASSERT_EQ(element.find("children")->as_array().size(), 1u);
  EXPECT_THAT(part_of(doc, "word/document.xml"), HasSubstr("<w:color w:val=\"FF0000\"/>"));
}

TEST(PloverkitView, HtmlIsInertAndEscaped) {
  Workspace ws;
  // The paragraph's text spells out a script tag, stored escaped in the XML; once read it is plain
  // text with real angle brackets, which the view must escape again.
  const auto doc = word_with_body(
      ws, R"(<w:p><w:r><w:t>&lt;script&gt;alert(1)&lt;/script&gt; &amp; "q"</w:t></w:r></w:p>)"
          R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)");
  const CliOutput r = run_cli({"view", doc.string(), "html"});
  ASSERT_EQ(r.exit, Exit::Done) << r.err;
  EXPECT_THAT(r.out, HasSubstr("<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot;</p>"));
  EXPECT_THAT(r.out, HasSubstr("<table>\n<tr><td><p>cell</p>\n</td></tr>\n</table>"));
  EXPECT_THAT(r.out, Not(HasSubstr("<script")));
  // The page also carries a content security policy whose default is to load nothing.
  EXPECT_THAT(r.out, HasSubstr("default-src 'none'"));

  const CliOutput docx = run_cli({"view", ws.copy("licenses.docx").string(), "html"});
  // A heading paragraph becomes an h1, a sheet appears as a table under its name, and a slide
  // becomes a numbered section.
  EXPECT_THAT(docx.out, HasSubstr("<h1>GNU General Public License</h1>"));
  const CliOutput xlsx = run_cli({"view", ws.copy("licenses.xlsx").string(), "html"});
  EXPECT_THAT(xlsx.out, HasSubstr("<h2>licenses</h2>\n<table>\n<tr><td>Name</td><td>Version</td><td>License</td></tr>"));
  const CliOutput pptx = run_cli({"view", ws.copy("licenses.pptx").string(), "html"});
  EXPECT_THAT(pptx.out, HasSubstr("<section><h2>Slide 2</h2>\n<p>No discrimination"));
}

// A chart part for each kind: its relationship, content type and the element that shows it, so
// validate passes and the chart is found again by its path.
TEST(PloverkitAddPart, ChartsInEachKindOfDocument) {
  Workspace ws;
  // An empty parent leaves the argument out: a Word chart then goes at the end of the body, and a
  // workbook's chart lands on the licenses sheet. The Word path is given only up to the bracket,
  // as its number depends on how many paragraphs the body has.
  struct Case {
    std::string fixture, parent, path, part, holder;  // holder: the part that shows the chart
  } cases[] = {
      {"licenses.docx", "", "/body/p[", "word/charts/chart1.xml", "word/document.xml"},
      {"licenses.xlsx", "/licenses", "/licenses/chart[1]", "xl/charts/chart1.xml",
       "xl/drawings/drawing1.xml"},
      {"licenses.xlsx", "", "/licenses/chart[1]", "xl/charts/chart1.xml", "xl/drawings/drawing1.xml"},
      {"licenses.pptx", "/slide[2]", "/slide[2]/chart[1]", "ppt/charts/chart1.xml",
       "ppt/slides/slide2.xml"},
  };
  for (const Case& c : cases) {
    const auto doc = ws.copy(c.fixture, "chart-" + c.fixture);
    std::vector<std::string> args = {"add-part", doc.string()};
    if (!c.parent.empty()) args.push_back(c.parent);
    args.insert(args.end(), {"--type", "chart", "--json"});
    const CliOutput r = run_cli(args);
    ASSERT_EQ(r.exit, Exit::Done) << r.err;
    const json::Value data = *json::parse(r.out).find("data");
    EXPECT_THAT(std::string(data.find("path")->as_string()), StartsWith(c.path)) << c.fixture;
    EXPECT_EQ(data.find("part")->as_string(), c.part);
    const auto parts = testing::parts_of(doc);
    EXPECT_THAT(parts.at(c.part), HasSubstr("<c:barChart>"));
    EXPECT_THAT(parts.at("[Content_Types].xml"),
                HasSubstr("PartName=\"/" + c.part +
                          "\" ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\""));
    EXPECT_THAT(parts.at(c.holder), HasSubstr("http://schemas.openxmlformats.org/drawingml/2006/chart"));
    EXPECT_THAT(run_cli({"validate", doc.string(), "--json"}).out, HasSubstr(R"("valid":true)"))
        << c.fixture;
    EXPECT_THAT(run_cli({"raw", doc.string(), c.part}).out, HasSubstr("c:chartSpace"));
  }
  // A second chart on a sheet shares its drawing and goes below the first.
  const auto book = ws.copy("licenses.xlsx", "two.xlsx");
  // Both runs work on the same copy, so the second finds the first chart's drawing in place.
  for (const char* path : {"/licenses/chart[1]", "/licenses/chart[2]"}) {
    const CliOutput r = run_cli({"add-part", book.string(), "/licenses", "--type", "chart"});
    ASSERT_EQ(r.exit, Exit::Done) << r.err;
    EXPECT_THAT(r.out, HasSubstr(path));
  }
  const std::string drawing = testing::part_of(book, "xl/drawings/drawing1.xml");
  EXPECT_THAT(drawing, HasSubstr("<xdr:row>17</xdr:row>"));
  // The pattern must match the whole part, hence the open ends; the relationship number is left
  // free.
  EXPECT_THAT(testing::part_of(book, "xl/worksheets/sheet1.xml"),
              ::testing::MatchesRegex(".*<drawing r:id=\"rId[0-9]+\"/>.*"));

  const std::string docx = ws.copy("licenses.docx").string();
  const std::string xlsx = ws.copy("licenses.xlsx").string();
  const std::string pptx = ws.copy("licenses.pptx").string();
  // args[0] is the document, which the loop reads before and after; the parent follows, if there
  // is one. A deck has no default slide, so leaving the parent out is an error there.
  struct Refusal {
    std::vector<std::string> args;
    std::string error;
  } refusals[] = {
      {{docx, "/body/p[1]"}, "a chart goes at the end of the body"},
      {{xlsx, "/nosheet"}, "no sheet at /nosheet"},
      {{xlsx, "/styles"}, "no sheet at /styles"},
      {{xlsx, "/licenses/A1"}, "a chart goes on a sheet"},
      {{pptx}, "a chart goes on a slide: its parent is /slide[N], not (none)"},
      {{pptx, "/slide[9]"}, "no slide at /slide[9]"},
  };
  for (const Refusal& c : refusals) {
    const std::string before = base::read_file(c.args[0]);
    std::vector<std::string> args = {"add-part"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--type", "chart"});
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Failed) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(base::read_file(c.args[0]), before) << c.error;
  }
}

}  // namespace
}  // namespace tallow::ploverkit
