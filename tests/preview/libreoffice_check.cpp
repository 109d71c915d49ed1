// Previews of documents LibreOffice itself wrote (DOCX, XLSX, PPTX and DOC), converted by the real
// LibreOffice headless through the preview generators, with no office tool: each gives a PDF in
// the preview cache holding the document's text, and a second request reuses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "office/com_conversion.h"
#include "office/pptx_writer.h"
#include "preview/preview_cache.h"
#include "preview/preview_office.h"
#include "support/external_tools.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::preview {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

base::ProcessResult run(std::vector<std::string> argv) {
  return tallow::testing::run_external(std::move(argv), std::chrono::minutes(10));
}

struct RealLibreOffice : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("preview-libreoffice-");
  // The conversions' LibreOffice profiles live here, not in the user's cache.
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").c_str()};
  std::mutex mutex;
  std::vector<std::string> notes;

  OfficePreviewEnv no_tool() {
    return {std::nullopt, [this](LogLevel, std::string_view text) {
              std::lock_guard lock(mutex);
              notes.emplace_back(text);
            }};
  }

  // `source` saved again by LibreOffice with `filter`, under `name`.
  fs::path made_by_libreoffice(const fs::path& source, const std::string& filter,
                               const std::string& name) {
    const fs::path out = tmp.path() / "made" / name;
    const base::ProcessResult made =
        run({"soffice", "-env:UserInstallation=file://" + (tmp.path() / "maker").string(),
             "--headless", "--convert-to", filter, "--outdir", (tmp.path() / "made").string(),
             source.string()});
    EXPECT_EQ(made.exit_code, 0) << made.stderr_data;
    EXPECT_TRUE(fs::exists(out)) << made.stdout_data << made.stderr_data;
    return out;
  }

  std::string pdf_text(const std::string& pdf) {
    const base::ProcessResult text = run({"pdftotext", pdf, "-"});
    EXPECT_EQ(text.exit_code, 0) << text.stderr_data;
    return text.stdout_data;
  }
};

TEST_F(RealLibreOffice, DocumentsItWroteBecomeCachedPdfs) {
  testing::write_file(tmp.path() / "report.txt", "Quarterly report\nSecond paragraph\n");
  testing::write_file(tmp.path() / "sheet.csv", "Item,Amount\nPaper,42\n");
  office::Slide slide;
  slide.layout = office::SlideLayoutType::Title;
  slide.title = office::TextBlock{"Deck title", std::nullopt, std::nullopt};
  testing::write_file(tmp.path() / "slides.pptx", office::write_pptx_package({slide}));
  const fs::path docx = made_by_libreoffice(tmp.path() / "report.txt", "docx:MS Word 2007 XML", "report.docx");
  const fs::path doc = made_by_libreoffice(tmp.path() / "report.txt", "doc:MS Word 97", "report.doc");
  const fs::path xlsx = made_by_libreoffice(tmp.path() / "sheet.csv", "xlsx:Calc MS Excel 2007 XML", "sheet.xlsx");
  fs::create_directories(tmp.path() / "pptx-in");
  fs::rename(tmp.path() / "slides.pptx", tmp.path() / "pptx-in" / "deck.pptx");
  const fs::path pptx = made_by_libreoffice(tmp.path() / "pptx-in" / "deck.pptx",
                                            "pptx:Impress MS PowerPoint 2007 XML", "deck.pptx");
  // A cold LibreOffice profile on a loaded machine can take longer than the 60 s a preview
  // allows, so the conversions' profile is warmed first, without that limit.
  office::convert_office_via_ploverkit_or_com(docx, tmp.path() / "warm.pdf",
                                              office::OfficeTargetFormat::Pdf,
                                              std::chrono::minutes(10));

  struct Case {
    fs::path file;
    const char* id;
    const char* text;
  };
  for (const Case& c : {Case{docx, "r-docx", "Quarterly report"}, Case{xlsx, "r-xlsx", "Paper"},
                        Case{pptx, "r-pptx", "Deck title"}}) {
    SCOPED_TRACE(c.file.filename().string());
    const ConversionSource source{c.file, tmp.path(), "ws", c.id};
    const std::string pdf = generate_office_preview_high_fidelity(source, no_tool());
    EXPECT_EQ(fs::path(pdf).filename().string(), std::string(c.id) + ".preview.pdf");
    EXPECT_THAT(testing::read_file(pdf), StartsWith("%PDF-"));
    EXPECT_THAT(pdf_text(pdf), HasSubstr(c.text));
    // Fresh now: the standard preview without a tool finds the same PDF.
    EXPECT_EQ(generate_office_preview(source, no_tool()), pdf);
  }
  const ConversionSource legacy{doc, tmp.path(), "ws", "r-doc"};
  const std::string pdf = generate_legacy_office_preview(legacy, no_tool());
  EXPECT_EQ(fs::path(pdf).filename().string(), "r-doc.legacy.preview.pdf");
  EXPECT_THAT(pdf_text(pdf), HasSubstr("Second paragraph"));

  std::lock_guard lock(mutex);
  EXPECT_THAT(notes, ::testing::Contains(StartsWith("Office→PDF HQ 预览缓存已生成(COM): ")));
  EXPECT_THAT(notes, ::testing::Contains(StartsWith("旧格式 Office→PDF 预览缓存已生成: ")));
  EXPECT_THAT(notes, ::testing::Contains(StartsWith("Office COM 预览缓存命中(PDF): ")));
  // Nothing staged is left beside the cache files.
  for (const auto& e : fs::directory_iterator(tmp.path() / "workspaces" / "ws" / "_preview_cache"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

}  // namespace
}  // namespace tallow::preview
