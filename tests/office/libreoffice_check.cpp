// A presentation our writer made, checked by tools nobody here wrote: xmllint reads every part,
// and LibreOffice (headless) renders it to a 16:9 PDF holding the texts as written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "office/com_conversion.h"
#include "office/docx_writer.h"
#include "office/markdown_convert.h"
#include "office/pptx_writer.h"
#include "office/xlsx_writer.h"
#include "support/external_tools.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/temp_files.h"
#include "zip/zip_reader.h"

namespace tallow::office {
namespace {

using ::testing::HasSubstr;

// Allows each tool ten minutes and does not judge the exit code; the callers check it.
base::ProcessResult run(std::vector<std::string> argv) {
  return tallow::testing::run_external(std::move(argv), std::chrono::minutes(10));
}

TEST(LibreOfficeOpensOurPresentation, PartsAreWellFormedAndSlidesRender) {
  const base::TempDir tmp = base::TempDir::create("pptx-check-");
  // The title carries characters that XML must escape, the subtitle a line break and a colour, and
  // the third slide is left at its defaults. Together they cover escaping, optional fields and an
  // empty slide.
  Slide title;
  title.layout = SlideLayoutType::Title;
  title.title = TextBlock{"Hello <&>", std::nullopt, std::nullopt};
  title.subtitle = TextBlock{"sub\nline", std::nullopt, std::string("FF0000")};
  Slide two;
  two.layout = SlideLayoutType::TwoContent;
  two.title = TextBlock{"左右", std::nullopt, std::nullopt};
  two.content_left = TextBlock{"Left", 12.5, std::nullopt};
  two.content_right = TextBlock{"Right", std::nullopt, std::nullopt};
  const std::string package = write_pptx_package({title, two, Slide{}});
  const auto deck = tmp.path() / "deck.pptx";
  testing::write_file(deck, package);

  const zip::ZipArchive archive = zip::ZipArchive::from_bytes(package);
  // Every entry goes through xmllint, so the loop holds only while all parts of the package are
  // XML; a picture among them would fail it. Each part overwrites the same file, which is why the
  // message gives the entry's name.
  for (const zip::ZipEntry& entry : archive.entries()) {
    const auto part = tmp.path() / "part.xml";
    testing::write_file(part, archive.read(entry));
    const base::ProcessResult lint = run({"xmllint", "--noout", part.string()});
    EXPECT_EQ(lint.exit_code, 0) << entry.name << ": " << lint.stderr_data;
  }

  // A profile inside the temporary folder keeps this run apart from the user's settings and from a
  // LibreOffice that is already open. The output takes the source's stem: deck.pptx becomes
  // out/deck.pdf.
  const base::ProcessResult convert =
      run({"soffice", "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
           "--headless", "--convert-to", "pdf", "--outdir", (tmp.path() / "out").string(),
           deck.string()});
  ASSERT_EQ(convert.exit_code, 0) << convert.stderr_data;
  const auto pdf = tmp.path() / "out" / "deck.pdf";
  // The exit code does not prove that a file was written, so the PDF is looked for before other
  // tools read it. Both output streams go into the message, since either may hold the reason.
  ASSERT_TRUE(std::filesystem::exists(pdf)) << convert.stdout_data << convert.stderr_data;
  const base::ProcessResult info = run({"pdfinfo", pdf.string()});
  // One page for each slide, the empty one included.
  EXPECT_THAT(info.stdout_data, HasSubstr("Pages:           3"));
  // 960 / 540 = 1.778, which is 16:9; the extra 0.009 is in the width as pdfinfo prints it.
  EXPECT_THAT(info.stdout_data, HasSubstr("960.009 x 540 pts"));
  // The dash sends the text to standard output instead of a file. The subtitle is expected with
  // its line break, so the two halves must come out on separate lines.
  const base::ProcessResult text = run({"pdftotext", pdf.string(), "-"});
  for (const char* wanted : {"Hello <&>", "sub\nline", "左右", "Left", "Right"}) {
    EXPECT_THAT(text.stdout_data, HasSubstr(wanted));
  }
}

TEST(LibreOfficeOpensOurPresentation, EmptyFilesOfEachKindOpen) {
  const base::TempDir tmp = base::TempDir::create("empty-office-check-");
  struct Empty {
    const char* name;
    std::string bytes;
  };
  // The document and the presentation come from ready-made empty packages. The workbook is built
  // here with one sheet and no cells.
  const Empty files[] = {{"e.docx", write_empty_docx_package()},
                         {"e.xlsx", [] {
                            xlsx::Workbook book;
                            book.add_worksheet("Sheet1");
                            return book.to_bytes();
                          }()},
                         {"e.pptx", write_empty_pptx_package()}};
  for (const Empty& f : files) {
    SCOPED_TRACE(f.name);
    const auto path = tmp.path() / f.name;
    testing::write_file(path, f.bytes);
    // An expectation rather than an assertion, so a kind that fails does not keep the remaining
    // ones from being tried. The runs follow one another, so they can share one profile.
    const base::ProcessResult convert =
        run({"soffice", "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
             "--headless", "--convert-to", "pdf", "--outdir", (tmp.path() / "out").string(),
             path.string()});
    EXPECT_EQ(convert.exit_code, 0) << convert.stderr_data;
    const auto pdf = (tmp.path() / "out" / f.name).replace_extension(".pdf");
    EXPECT_TRUE(std::filesystem::exists(pdf)) << convert.stdout_data << convert.stderr_data;
  }
}


// What Markdown became, read by python-docx and openpyxl (Debian's Python, where they are
// installed), every part checked by xmllint, and both
// files rendered by LibreOffice.
TEST(LibreOfficeOpensOurPresentation, MarkdownDocumentsAndWorkbooksOpen) {
  const base::TempDir tmp = base::TempDir::create("markdown-check-");
  // One text feeds both conversions: the document keeps the heading, the body, the item and the
  // table, while the workbook takes only the table.
  const std::string markdown =
      "# 标题 <&>\n\nBody **text**\n\n- item\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  const auto docx = tmp.path() / "m.docx";
  const auto xlsx = tmp.path() / "w.xlsx";
  testing::write_file(docx, markdown_to_docx(markdown));
  testing::write_file(xlsx, markdown_to_xlsx(markdown));
  // Here the archives are opened from the written files, the same ones that Python and LibreOffice
  // read below.
  for (const auto& file : {docx, xlsx}) {
    const zip::ZipArchive archive = zip::ZipArchive::open(file);
    for (const zip::ZipEntry& entry : archive.entries()) {
      const auto part = tmp.path() / "part.xml";
      testing::write_file(part, archive.read(entry));
      const base::ProcessResult lint = run({"xmllint", "--noout", part.string()});
      EXPECT_EQ(lint.exit_code, 0) << entry.name << ": " << lint.stderr_data;
    }
  }
  // The full path picks the system's Python, where the two modules are installed, over another one
  // that may come first on PATH. The script prints one line per paragraph: style, line spacing and
  // text, parted by bars.
  const base::ProcessResult word = run(
      {"/usr/bin/python3", "-c",
       "import sys, docx\n"
       "for p in docx.Document(sys.argv[1]).paragraphs:\n"
       "    print(p.style.name if p.style is not None else '-', p.paragraph_format.line_spacing, "
       "p.text, sep='|')\n",
       docx.string()});
  ASSERT_EQ(word.exit_code, 0) << word.stderr_data;
  // python-docx names an undefined style by the document's default; the line value reads as a
  // multiple of single spacing.
  EXPECT_THAT(word.stdout_data, HasSubstr("|1.5|标题 <&>\n"));
  // The writer's line value counts 240ths of a line: 360 / 240 = 1.5 for headings and body text.
  EXPECT_THAT(word.stdout_data, HasSubstr("|1.5|Body text\n"));
  // Items of a tight list are written with 320, and 320 / 240 = 1.333.
  EXPECT_THAT(word.stdout_data, HasSubstr("|1.3333333333333333|• item\n"));
  // Table rows become plain paragraphs that set no spacing, which python-docx reports as None.
  EXPECT_THAT(word.stdout_data, HasSubstr("|None|a | b\n"));
  EXPECT_THAT(word.stdout_data, HasSubstr("|None|1 | 2\n"));
  const base::ProcessResult book = run(
      {"/usr/bin/python3", "-c",
       "import sys, openpyxl\n"
       "b = openpyxl.load_workbook(sys.argv[1])\n"
       "print(b.sheetnames, [[c.value for c in r] for r in b['Sheet1'].iter_rows()])\n",
       xlsx.string()});
  ASSERT_EQ(book.exit_code, 0) << book.stderr_data;
  // The cells come back as the strings '1' and '2', not as numbers, and nothing from outside the
  // table is in the sheet.
  EXPECT_EQ(book.stdout_data, "['Sheet1'] [['a', 'b'], ['1', '2']]\n");

  // The stems differ, so m.pdf and w.pdf can lie side by side in one output folder.
  for (const auto& file : {docx, xlsx}) {
    const base::ProcessResult convert =
        run({"soffice", "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
             "--headless", "--convert-to", "pdf", "--outdir", (tmp.path() / "out").string(),
             file.string()});
    ASSERT_EQ(convert.exit_code, 0) << convert.stderr_data;
  }
  const base::ProcessResult text =
      run({"pdftotext", (tmp.path() / "out" / "m.pdf").string(), "-"});
  EXPECT_THAT(text.stdout_data, HasSubstr("标题 <&>"));
  EXPECT_THAT(text.stdout_data, HasSubstr("• item"));
  // The workbook's PDF is only checked for being there; its contents were compared through
  // openpyxl above.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "out" / "w.pdf"));
}

}  // namespace
}  // namespace tallow::office

namespace tallow::office {
namespace {

// A legacy document made by LibreOffice itself from `text` (Writer, Calc or Impress by `from`).
std::filesystem::path legacy_made_by_libreoffice(const std::filesystem::path& dir,
                                                 const std::string& ooxml_name,
                                                 const std::string& bytes, const char* filter) {
  const auto source = dir / ooxml_name;
  testing::write_file(source, bytes);
  // The maker has its own profile, apart from the one used by the conversion under test.
  const base::ProcessResult made =
      run({"soffice", "-env:UserInstallation=file://" + (dir / "maker").string(), "--headless",
           "--convert-to", filter, "--outdir", (dir / "legacy").string(), source.string()});
  // A failed run is recorded but the path is still returned, so the caller has to check that the
  // file exists.
  EXPECT_EQ(made.exit_code, 0) << made.stderr_data;
  std::filesystem::path out = dir / "legacy" / ooxml_name;
  // The part of the filter before the colon is the new extension: doc:MS Word 97 turns d.docx into
  // d.doc.
  out.replace_extension(std::string(".") + std::string(filter).substr(0, std::string(filter).find(':')));
  return out;
}

constexpr std::chrono::minutes kSlowMachine{10};

TEST(LibreOfficeConvertsLegacyDocuments, DocXlsPptAndAMisnamedDoc) {
  const base::TempDir tmp = base::TempDir::create("legacy-check-");
  // Keeps the test away from the user's own cache folder.
  testing::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").c_str());
  Slide slide;
  slide.layout = SlideLayoutType::Title;
  slide.title = TextBlock{"Legacy deck", std::nullopt, std::nullopt};
  xlsx::Workbook book;
  book.add_worksheet("Sheet1").write_string(0, 0, "cell text");
  struct Case {
    const char* ooxml;
    std::string bytes;
    const char* filter;
    OfficeTargetFormat target;
  };
  // Each package goes there and back: our writer's file is turned into the legacy format by
  // LibreOffice, and the conversion under test brings it back to the format it started from.
  const Case cases[] = {
      {"d.docx", write_empty_docx_package(), "doc:MS Word 97", OfficeTargetFormat::Docx},
      {"b.xlsx", book.to_bytes(), "xls:MS Excel 97", OfficeTargetFormat::Xlsx},
      {"p.pptx", write_pptx_package({slide}), "ppt:MS PowerPoint 97", OfficeTargetFormat::Pptx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ooxml);
    const auto legacy = legacy_made_by_libreoffice(tmp.path(), c.ooxml, c.bytes, c.filter);
    // Stops here if the maker produced nothing, since the conversion would have no source and the
    // misnamed case below needs the d.doc of the first round.
    ASSERT_TRUE(std::filesystem::exists(legacy));
    const auto out = tmp.path() / "converted" / c.ooxml;
    std::filesystem::create_directories(out.parent_path());
    // The limit is the machine's, not the conversion's: a cold LibreOffice profile on a loaded
    // machine can take longer than the 60 s the program allows.
    convert_office_via_ploverkit_or_com(legacy, out, c.target, kSlowMachine);
    // PK is how a zip file begins, so the output is a package and not a copy of the legacy file.
    // The contents are not compared.
    EXPECT_EQ(testing::read_file(out).substr(0, 2), "PK");
  }
  // A .doc under a .docx name is converted from a copy named .doc, which is gone afterwards.
  const auto misnamed = tmp.path() / "misnamed.docx";
  // Relies on the first case above having left legacy/d.doc behind.
  std::filesystem::copy_file(tmp.path() / "legacy" / "d.doc", misnamed);
  const auto out = tmp.path() / "converted" / "misnamed.pdf";
  convert_office_via_ploverkit_or_com(misnamed, out, OfficeTargetFormat::Pdf, kSlowMachine);
  EXPECT_TRUE(std::filesystem::exists(out));
  try {
    // The target is refused by the kind of document, so the default limit is enough: no
    // LibreOffice run is awaited.
    convert_office_via_ploverkit_or_com(misnamed, tmp.path() / "x.xlsx", OfficeTargetFormat::Xlsx);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Word 不支持目标格式: Xlsx");
  }
}

}  // namespace
}  // namespace tallow::office
