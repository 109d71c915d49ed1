// The LibreOffice conversion against a stand-in soffice (TALLOWMERE_SOFFICE): the application and
// target checks before anything starts, the command line, each failure text, a hang killed at the
// limit, and an output that appears only when complete.
#include "office/com_conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "support/document_bombs.h"
#include "support/fake_soffice.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/temp_files.h"

namespace tallow::office {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using Soffice = testing::FakeSoffice;

// Gives back the text of an Error, or a fixed phrase when the conversion succeeds, so that one
// comparison covers both outcomes. An exception of another type is not caught and fails the test.
// The limit defaults to the program's own; the hanging cases pass one second.
std::string error_of(const fs::path& source, const fs::path& output, OfficeTargetFormat target,
                     std::chrono::milliseconds limit = kConversionTimeLimit) {
  try {
    convert_office_via_ploverkit_or_com(source, output, target, limit);
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

TEST(ComConversionTest, ChecksComeBeforeLibreOfficeStarts) {
  Soffice soffice("exit 0");
  const fs::path in = soffice.dir.path();
  EXPECT_EQ(error_of(in / "a.txt", in / "o", OfficeTargetFormat::Pdf), "不支持的格式: .txt");
  // With no extension, the message ends in the bare dot.
  EXPECT_EQ(error_of(in / "noext", in / "o", OfficeTargetFormat::Pdf), "不支持的格式: .");
  // The extension is matched without regard to case: .DOC counts as Word here.
  EXPECT_EQ(error_of(in / "a.DOC", in / "o", OfficeTargetFormat::Xlsx), "Word 不支持目标格式: Xlsx");
  EXPECT_EQ(error_of(in / "a.et", in / "o", OfficeTargetFormat::Pptx), "Excel 不支持目标格式: Pptx");
  EXPECT_EQ(error_of(in / "a.odp", in / "o", OfficeTargetFormat::Docx),
            "PowerPoint 不支持目标格式: Docx");
  EXPECT_EQ(soffice.args(), "");
}

TEST(ComConversionTest, OutcomesOfTheRun) {
  // The script acts on the name it is given. A name that matches no case, such as empty.doc, exits
  // 0 and writes nothing. The hanging case leaves a background child beside the main process, so
  // there are two processes to outlast the limit.
  Soffice soffice(R"(case "$src" in
  *ok.doc) base=$(basename "$src" .doc); printf converted > "$out/$base.docx" ;;
  *fail.doc) exit 3 ;;
  *hang.doc) sleep 60 & exec sleep 60 ;;
  *.csv) printf x > "$out/$(basename "$src" .csv).pdf" ;;
esac)");
  const fs::path d = soffice.dir.path();
  const fs::path out = d / "result.docx";
  testing::write_file(d / "ok.doc", "x");
  convert_office_via_ploverkit_or_com(d / "ok.doc", out, OfficeTargetFormat::Docx);
  EXPECT_EQ(testing::read_file(out), "converted");
  EXPECT_THAT(soffice.args(), HasSubstr("--headless --norestore --nologo --nolockcheck --nodefault "
                                        "-env:UserInstallation=file://"));
  EXPECT_THAT(soffice.args(), HasSubstr("--convert-to docx:MS Word 2007 XML --outdir "));

  EXPECT_EQ(error_of(d / "fail.doc", d / "f.docx", OfficeTargetFormat::Docx),
            "COM 转换失败(.doc → docx, exit=3): 请检查文件是否损坏或被其他程序占用");
  EXPECT_EQ(error_of(d / "empty.doc", d / "e.docx", OfficeTargetFormat::Docx),
            "COM 转换返回 exit=0 但输出文件不存在: " + (d / "e.docx").string());
  // The message prints the limit that was passed in, here 1s.
  EXPECT_EQ(error_of(d / "hang.doc", d / "h.docx", OfficeTargetFormat::Docx, std::chrono::seconds(1)),
            "COM 转换超时(1s),已终止子进程");
  // A failed run leaves nothing at the requested path, whether it exited with an error, wrote no
  // file or was killed.
  for (const char* name : {"f.docx", "e.docx", "h.docx"}) EXPECT_FALSE(fs::exists(d / name)) << name;
  convert_office_via_ploverkit_or_com(d / "t.csv", d / "t.pdf", OfficeTargetFormat::Pdf);
  EXPECT_THAT(soffice.args(), HasSubstr("--infilter=CSV:44,34,76,1 --convert-to pdf:calc_pdf_Export"));

  // A .docx holding an OLE2 document is converted from a .doc copy.
  std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest", 13);
  testing::write_file(d / "fail.docx", ole2);
  // A copy named fail.doc would match the script's failing case and give exit=3. Exit 0 without an
  // output shows that the copy has a stem of its own.
  EXPECT_EQ(error_of(d / "fail.docx", d / "f.pdf", OfficeTargetFormat::Pdf),
            "COM 转换返回 exit=0 但输出文件不存在: " + (d / "f.pdf").string());
  EXPECT_THAT(soffice.args(), HasSubstr("/tallowmere_com_"));
}

// LibreOffice inflates a package's parts into TMPDIR and leaves them there when it is killed:
// it is given the call's own folder, which goes on every path. A package past the bounds never
// reaches it.
TEST(ComConversionTest, NothingOfAConversionStaysInTheTemporaryFolder) {
  // The file in TMPDIR is written before the case is chosen, so the successful, the failed and the
  // killed run all leave something to clear away.
  Soffice soffice(R"(head -c 100000 /dev/zero > "$TMPDIR/lu1.tmp"
case "$src" in
  *ok.doc) printf converted > "$out/$(basename "$src" .doc).docx" ;;
  *fail.doc) exit 3 ;;
  *hang.doc) sleep 60 & exec sleep 60 ;;
esac)");
  const fs::path d = soffice.dir.path();
  const base::TempDir tmp = base::TempDir::create("com-tmp-");
  const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  for (const char* name : {"ok.doc", "fail.doc", "hang.doc"}) testing::write_file(d / name, "x");
  EXPECT_EQ(error_of(d / "ok.doc", d / "ok.docx", OfficeTargetFormat::Docx), "(no error)");
  EXPECT_THAT(error_of(d / "fail.doc", d / "f.docx", OfficeTargetFormat::Docx),
              HasSubstr("exit=3"));
  EXPECT_EQ(
      error_of(d / "hang.doc", d / "h.docx", OfficeTargetFormat::Docx, std::chrono::seconds(1)),
      "COM 转换超时(1s),已终止子进程");
  const auto runs = [&] {
    const std::string args = soffice.args();
    return std::count(args.begin(), args.end(), '\n');
  };
  EXPECT_EQ(runs(), 3);
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  testing::write_file(d / "bomb.docx", testing::docx_zip_bomb(1024));
  EXPECT_EQ(error_of(d / "bomb.docx", d / "b.pdf", OfficeTargetFormat::Pdf),
            "文档过大，已停止解析（解压后超过 256 MiB）");
  // Still 3 after the fourth call: the oversized package was refused before any start.
  EXPECT_EQ(runs(), 3);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// LibreOffice leaves a lock file beside what it reads; none may appear beside the user's file.
TEST(ComConversionTest, TheSourceIsReadFromAPrivateCopy) {
  Soffice soffice(R"(touch "$(dirname "$src")/.~lock.$(basename "$src")#"
printf converted > "$out/$(basename "$src" .xlsx).pdf")");
  const fs::path d = soffice.dir.path() / "workspace";
  fs::create_directories(d);
  testing::write_file(d / "名单.xlsx", "workbook");
  convert_office_via_ploverkit_or_com(d / "名单.xlsx", d / "名单.pdf", OfficeTargetFormat::Pdf);
  EXPECT_EQ(testing::read_file(d / "名单.pdf"), "converted");
  EXPECT_EQ(testing::read_file(d / "名单.xlsx"), "workbook");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(d)) beside.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"名单.pdf", "名单.xlsx"}));
  EXPECT_THAT(soffice.args(), Not(HasSubstr(d.string() + "/名单.xlsx")));
}

TEST(ComConversionTest, AMissingProgramCannotStart) {
  base::TempDir tmp = base::TempDir::create("no-soffice-");
  // The variable names a path that does not exist, so the start itself fails and the system's
  // error text is passed on.
  testing::ScopedEnv use("TALLOWMERE_SOFFICE", (tmp.path() / "none").c_str());
  testing::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").c_str());
  EXPECT_EQ(error_of(tmp.path() / "a.doc", tmp.path() / "o.docx", OfficeTargetFormat::Docx),
            "启动 LibreOffice 失败: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tallow::office
