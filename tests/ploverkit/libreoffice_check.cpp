// Documents the tool edited, opened by programs nobody here wrote: every part is well-formed XML
// (xmllint), python-docx or openpyxl reads the new text, and LibreOffice renders it to a PDF
// holding that text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/process.h"
#include "ploverkit/ploverkit_testing.h"
#include "support/build_paths.h"
#include "support/external_tools.h"

namespace tallow::ploverkit {
namespace {

using ::testing::HasSubstr;
using testing::Workspace;

base::ProcessResult run(std::vector<std::string> argv) {
  return tallow::testing::run_external(std::move(argv), std::chrono::minutes(5));
}

// The built tool as its own process: a screenshot loads the renderer module beside it.
base::ProcessResult run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), tallow::testing::ploverkit_bin().string());
  return run(std::move(args));
}

struct Case {
  std::string fixture;
  std::string batch;
  std::string reader;  // a python snippet printing the document's text; `f` is the path
  std::vector<std::string> wanted;
};

TEST(PloverkitOpensInOtherPrograms, EditedDocumentsReadAndRender) {
  const Case cases[] = {
      {"licenses.docx",
       R"([{"command":"set","path":"/body/p[2]","props":{"text":"Vorwort — préambule\tend","fontSize":16,"alignment":"center","lineSpacing":1.5,"fontColor":"red"}},)"
       R"({"command":"set","path":"/body/tbl[1]/tr[1]/tc[2]/p[1]","props":{"text":"FSF <Inc>\nBoston"}}])",
       "import docx\nd=docx.Document(f)\nprint('\\n'.join(p.text for p in d.paragraphs))\n"
       "print('\\n'.join(c.text for t in d.tables for r in t.rows for c in r.cells))",
       {"Vorwort — préambule", "FSF <Inc>", "Boston"}},
      {"licenses.xlsx",
       R"([{"command":"set","path":"/licenses/A2","props":{"value":"GPL3+","fontSize":14,"fontColor":"0000FF","alignment":"right"}},)"
       R"({"command":"set","path":"/licenses/B8","props":{"value":99}},)"
       R"({"command":"set","path":"/licenses/F30","props":{"value":"far away"}}])",
       "import openpyxl\nws=openpyxl.load_workbook(f)['licenses']\n"
       "print(ws['A2'].value, ws['B8'].value, ws['F30'].value, ws['A2'].font.sz)",
       {"GPL3+", "99", "far away"}},
      {"licenses.pptx",
       R"([{"command":"set","path":"/slide[1]/shape[2]/p[2]","props":{"text":"Quellcode\nzweite Zeile","fontSize":20,"fontColor":"green","alignment":"right"}},)"
       R"({"command":"add","parent":"/","type":"slide","props":{"layout":"blank","background":"EEEEEE"}},)"
       R"({"command":"add","parent":"/slide[3]","type":"shape","props":{"text":"Third slide","x":"2cm","y":"2cm","width":"20cm","height":"3cm","size":"28","bold":"true","color":"1A1A2E","fill":"none","line":"none","preset":"rect"}}])",
       "", {"Quellcode", "zweite Zeile", "Third slide"}},
      {"tables.pptx",
       R"([{"command":"set","path":"/slide[1]/table[1]/tr[3]/tc[2]/p[1]","props":{"text":"Beiträge außerhalb von main\nzweite Zeile","fontSize":14,"fontColor":"blue"}}])",
       "", {"Beiträge außerhalb von main", "zweite Zeile", "Debian archive areas"}},
  };
  for (const Case& c : cases) {
    Workspace ws;
    const auto doc = ws.copy(c.fixture);
    const CliOutput r = ws.batch(doc, c.batch);
    ASSERT_EQ(r.exit, Exit::Done) << r.err;
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr(R"("success":false)"))) << r.out;
    for (const auto& [name, bytes] : testing::parts_of(doc)) {
      if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
      const auto part = ws.files.write("part.xml", bytes);
      const base::ProcessResult lint = run({"xmllint", "--noout", part.string()});
      EXPECT_EQ(lint.exit_code, 0) << c.fixture << " " << name << ": " << lint.stderr_data;
    }
    if (!c.reader.empty()) {
      const base::ProcessResult read =
          run({"/usr/bin/python3", "-c", "f=" + std::string("'") + doc.string() + "'\n" + c.reader});
      ASSERT_EQ(read.exit_code, 0) << read.stderr_data;
      for (const std::string& w : c.wanted) EXPECT_THAT(read.stdout_data, HasSubstr(w)) << c.fixture;
    }
    const auto pdf = ws.files.path() / "out.pdf";
    const CliOutput view = run_cli({"view", doc.string(), "pdf", "--out", pdf.string()});
    ASSERT_EQ(view.exit, Exit::Done) << view.err;
    const base::ProcessResult text = run({"pdftotext", pdf.string(), "-"});
    for (const std::string& w : c.wanted) EXPECT_THAT(text.stdout_data, HasSubstr(w)) << c.fixture;
    // The first page as an image of a presentation goes through a PDF as well (the size is that
    // fixture's 16:9 page).
    if (c.fixture == "licenses.pptx") {
      const auto png = ws.files.path() / "page.png";
      const base::ProcessResult shot =
          run_tool({"view", doc.string(), "screenshot", "--out", png.string()});
      ASSERT_EQ(shot.exit_code, 0) << shot.stderr_data;
      EXPECT_THAT(run({"file", png.string()}).stdout_data, HasSubstr("960 x 540, 8-bit/color RGB"));
    }
  }
}

// A chart added to each kind of document is one LibreOffice reads as a chart: its flat ODF
// export holds a bar chart object per chart added.
TEST(PloverkitOpensInOtherPrograms, AddedChartsOpenAsCharts) {
  struct Case {
    std::string fixture;
    std::vector<std::string> parents;
    std::string flat;  // LibreOffice's flat format for the kind
  } cases[] = {
      {"licenses.docx", {"/body"}, "fodt"},
      {"licenses.xlsx", {"/licenses", "/licenses"}, "fods"},
      {"licenses.pptx", {"/slide[2]"}, "fodp"},
  };
  // One LibreOffice profile for the three conversions: making one is most of a first start.
  const tallow::testing::TempFiles shared;
  const auto profile = shared.path() / "profile";
  for (const Case& c : cases) {
    Workspace ws;
    const auto doc = ws.copy(c.fixture);
    for (const std::string& parent : c.parents) {
      const CliOutput r = run_cli({"add-part", doc.string(), parent, "--type", "chart"});
      ASSERT_EQ(r.exit, Exit::Done) << r.err;
    }
    const base::ProcessResult flat =
        run({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
             "--convert-to", c.flat, "--outdir", ws.files.path().string(), doc.string()});
    ASSERT_EQ(flat.exit_code, 0) << flat.stderr_data;
    const std::string odf =
        base::read_file(ws.files.path() / (doc.stem().string() + "." + c.flat));
    std::size_t charts = 0;
    for (std::size_t at = odf.find("chart:class=\"chart:bar\""); at != std::string::npos;
         at = odf.find("chart:class=\"chart:bar\"", at + 1))
      ++charts;
    EXPECT_EQ(charts, c.parents.size()) << c.fixture;
  }
}

TEST(PloverkitOpensInOtherPrograms, PdfViewsCopyAndRenderAtSeventyTwoDpi) {
  Workspace ws;
  const auto pdf = ws.files.path() / "in.pdf";
  ASSERT_EQ(run_cli({"view", ws.copy("licenses.docx").string(), "pdf", "--out", pdf.string()}).exit,
            Exit::Done);
  const auto copy = ws.files.path() / "copy.pdf";
  ASSERT_EQ(run_cli({"view", pdf.string(), "pdf", "--out", copy.string()}).exit, Exit::Done);
  EXPECT_EQ(base::read_file(copy), base::read_file(pdf));
  const auto png = ws.files.path() / "page.png";
  const base::ProcessResult shot =
      run_tool({"view", pdf.string(), "screenshot", "--out", png.string()});
  ASSERT_EQ(shot.exit_code, 0) << shot.stderr_data;
  // A4 at 72 dpi: 595.3 x 841.9 points, rounded to whole pixels (pdftoppm rounds up).
  EXPECT_THAT(run({"file", png.string()}).stdout_data,
              ::testing::MatchesRegex(".*PNG image data, 59[56] x 842, 8-bit/color RGB.*"));
  const base::ProcessResult reference =
      run({"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
           (ws.files.path() / "ref").string()});
  ASSERT_EQ(reference.exit_code, 0);
  EXPECT_THAT(run({"file", (ws.files.path() / "ref.png").string()}).stdout_data,
              HasSubstr("596 x 842"));
}

}  // namespace
}  // namespace tallow::ploverkit
