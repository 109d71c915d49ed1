// A presentation our writer made, checked by tools nobody here wrote: xmllint reads every part,
// and LibreOffice (headless) renders it to a 16:9 PDF holding the texts as written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "office/pptx_writer.h"
#include "support/storage_testing.h"
#include "zip/zip_reader.h"

namespace tallow::office {
namespace {

using ::testing::HasSubstr;

base::ProcessResult run(std::vector<std::string> argv) {
  base::ProcessOptions options;
  options.argv = std::move(argv);
  options.inherit_env = true;
  options.timeout = std::chrono::seconds(120);
  return base::run_process(options);
}

TEST(LibreOfficeOpensOurPresentation, PartsAreWellFormedAndSlidesRender) {
  const base::TempDir tmp = base::TempDir::create("pptx-check-");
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
  for (const zip::ZipEntry& entry : archive.entries()) {
    const auto part = tmp.path() / "part.xml";
    testing::write_file(part, archive.read(entry));
    const base::ProcessResult lint = run({"xmllint", "--noout", part.string()});
    EXPECT_EQ(lint.exit_code, 0) << entry.name << ": " << lint.stderr_data;
  }

  const base::ProcessResult convert =
      run({"soffice", "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
           "--headless", "--convert-to", "pdf", "--outdir", (tmp.path() / "out").string(),
           deck.string()});
  ASSERT_EQ(convert.exit_code, 0) << convert.stderr_data;
  const auto pdf = tmp.path() / "out" / "deck.pdf";
  ASSERT_TRUE(std::filesystem::exists(pdf)) << convert.stdout_data << convert.stderr_data;
  const base::ProcessResult info = run({"pdfinfo", pdf.string()});
  EXPECT_THAT(info.stdout_data, HasSubstr("Pages:           3"));
  EXPECT_THAT(info.stdout_data, HasSubstr("960.009 x 540 pts"));
  const base::ProcessResult text = run({"pdftotext", pdf.string(), "-"});
  for (const char* wanted : {"Hello <&>", "sub\nline", "左右", "Left", "Right"}) {
    EXPECT_THAT(text.stdout_data, HasSubstr(wanted));
  }
}

}  // namespace
}  // namespace tallow::office
