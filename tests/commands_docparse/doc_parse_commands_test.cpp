/*
 * Runs the document parsing commands through the application and compares their replies, where a
 * failure is text that begins with "error: ". The tests make catalogue rows and stored files
 * through the fixture, build arguments with ids() and send them with call(). Two commands find
 * their file through the catalogue and need an active profile, while doc_parse_path takes a path
 * directly. The last test uses a pipe and two extra threads to show that conversion does not hold
 * the database lock.
 */
#include "commands/docparse/doc_parse_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "commands_docparse/docparse_fixture.h"
#include "json/reader.h"
#include "support/build_paths.h"

namespace tallow::commands::docparse {
namespace {

std::string csv(int rows, int cols) {
  std::string text;
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c < cols; ++c)
      text += (c ? "," : "") + std::to_string(r) + "x" + std::to_string(c);
    text += "\n";
  }
  return text;
}

// The found value points into doc, so its text is taken before doc goes away. A missing key gives
// "(none)", which shows up clearly in a failed comparison.
std::string metadata_of(const std::string& reply, const std::string& key) {
  const json::Value doc = json::parse(reply);
  const json::Value* value = doc.find("metadata") ? doc.find("metadata")->find(key) : nullptr;
  return value ? value->as_string() : "(none)";
}

using DocParseCommands = DocParseFixture;

TEST_F(DocParseCommands, ConvertsAStoredFileByItsCleanedName) {
  // The row keeps the name a:b?.csv while the stored file has the cleaned one, and the title a_b_
  // shows which of them was used. The header is not counted in row_count.
  const std::string id = file("a:b?.csv", "h1,h2\n1,2\n");
  EXPECT_EQ(call("doc_parse_resource", ids(id)),
            R"({"mime":"text/csv","kind":"csv","title":"a_b_","plain_text":"h1 h2 1 2",)"
            R"("sections":[{"level":0,"title":"CSV","text":"h1 h2 1 2"}],)"
            R"("metadata":{"col_count":"2","encoding":"windows-1252","row_count":"1"}})");
  // With no bytes given only the row is made, so the test creates the folder and copies a real
  // workbook into it. The upper-case extension must still be recognised as xlsx.
  const std::string upper = file("Report.XLSX");
  std::filesystem::create_directories(blob_path(upper, "x").parent_path());
  std::filesystem::copy_file(tallow::testing::fixtures_dir() / "docparse/sheets/libreoffice.xlsx",
                             blob_path(upper, "Report.XLSX"));
  EXPECT_EQ(json::parse(call("doc_parse_resource", ids(upper))).find("kind")->as_string(), "xlsx");
  // A character from U+007F..U+009F is looked for as "_", whatever name the file has.
  const std::string control = file("memo\xC2\x85.txt", "stored under the safe name");
  EXPECT_EQ(call("doc_parse_resource", ids(control)),
            "error: doc_parse_resource: blob file not found for memo\xC2\x85.txt");
}

TEST_F(DocParseCommands, AnswersEachFailureWithItsText) {
  const std::string folder_id = folder("Docs");
  const std::string missing = file("gone.md");
  const std::string docx = file("notes.docx", "not a zip");
  for (const char* command : {"doc_parse_resource", "doc_parse_resource_range"}) {
    const std::string c = command;
    // The resource exists, but in the other workspace, so an id alone is not enough to find it.
    EXPECT_EQ(
        call(c,
             R"({"workspaceId":")" + other_workspace + R"(","resourceId":")" + missing + R"("})"),
        "error: " + c + ": resource not found: workspace=" + other_workspace + ", id=" + missing);
    EXPECT_EQ(call(c, ids(folder_id)), "error: " + c + ": only file kind supported, got folder");
    EXPECT_EQ(call(c, ids(missing)), "error: " + c + ": blob file not found for gone.md");
  }
  EXPECT_EQ(call("doc_parse_resource", ids(docx)),
            "error: doc_parse_resource: parse failed: DOCX 解析失败: zip: "
            "not a zip archive (no end of central directory)");
  // The same file fails differently here: the range command refuses the docx extension, while the
  // full one accepts it and then fails on the content.
  EXPECT_EQ(call("doc_parse_resource_range", ids(docx)),
            "error: doc_parse_resource_range: parse failed: "
            "未识别的文件类型(根据扩展名推断失败): Some(\"docx\")");
  EXPECT_TRUE(call("doc_parse_resource_range", ids(docx, R"(,"startRow":-1)"))
                  .starts_with("error: invalid args `startRow`"));
  // Done last, because from here on both commands stop at the missing profile.
  sign_out();
  EXPECT_EQ(call("doc_parse_resource", ids(docx)), "error: 请先登录后再操作本地文件");
  EXPECT_EQ(call("doc_parse_resource_range", ids(docx)), "error: 请先登录后再操作本地文件");
}

TEST_F(DocParseCommands, RangeDefaultsAndClamps) {
  // 300 data rows and 60 columns exceed both default limits, 200 and 50, so the defaults are
  // visible in the applied range.
  const std::string id = file("big.csv", csv(300, 60));
  EXPECT_EQ(metadata_of(call("doc_parse_resource_range", ids(id)), "range_applied"),
            "CSV[0:200, 0:50]");
  const std::string one =
      call("doc_parse_resource_range",
           ids(id, R"(,"rowLimit":0,"colLimit":0,"startRow":5,"sheet":"ignored")"));
  // A limit of 0 is raised to 1, giving rows 5 to 6 and columns 0 to 1 with the end excluded.
  EXPECT_EQ(metadata_of(one, "range_applied"), "CSV[5:6, 0:1]");
  EXPECT_EQ(json::parse(one).find("plain_text")->as_string(), "6x0");  // data record 5
  // A null counts as an absent argument, so the row limit is 200 and the first column 0. The
  // column limit of 100 is cut to the 60 that exist.
  EXPECT_EQ(metadata_of(call("doc_parse_resource_range",
                             ids(id, R"(,"rowLimit":null,"startCol":null,"colLimit":100)")),
                        "range_applied"),
            "CSV[0:200, 0:60]");

  const std::string book = file("book.xlsx");
  std::filesystem::create_directories(blob_path(book, "x").parent_path());
  std::filesystem::copy_file(tallow::testing::fixtures_dir() / "docparse/sheets/libreoffice.xlsx",
                             blob_path(book, "book.xlsx"));
  const std::string missing_sheet = call("doc_parse_resource_range", ids(book, R"(,"sheet":"")"));
  EXPECT_TRUE(missing_sheet.starts_with(
      "error: doc_parse_resource_range: parse failed: XLSX 解析失败: sheet \"\" 不存在,可用: "))
      << missing_sheet;
}

TEST_F(DocParseCommands, PathNeedsNoProfile) {
  sign_out();
  testing::write_file(tmp.path() / "n.md", "# Hi\nthere");
  EXPECT_EQ(
      json::parse(call("doc_parse_path", R"({"path":")" + (tmp.path() / "n.md").string() + R"("})"))
          .find("title")
          ->as_string(),
      "Hi");
  EXPECT_EQ(call("doc_parse_path", R"({"path":")" + (tmp.path() / "no.md").string() + R"("})"),
            "error: 文件读取失败: No such file or directory (os error 2)");
  // No such file was written, yet the answer concerns the type: the extension is judged before the
  // file is read, and only its last part, gz, counts.
  EXPECT_EQ(call("doc_parse_path", R"({"path":"archive.tar.gz"})"),
            "error: 未识别的文件类型(根据扩展名推断失败): Some(\"gz\")");
}

// The conversion runs after the lock is released: while the converter waits for its file's
// bytes (a pipe in the stored file's place), another holder can take the database lock.
TEST_F(DocParseCommands, ConvertsWithoutHoldingTheDatabaseLock) {
  const std::string id = file("x.txt");
  const std::filesystem::path blob = blob_path(id, "x.txt");
  std::filesystem::create_directories(blob.parent_path());
  ASSERT_EQ(::mkfifo(blob.c_str(), 0600), 0);
  // The command blocks until the pipe delivers its bytes, so it needs a thread of its own.
  std::future<std::string> reply =
      std::async(std::launch::async, [&] { return call("doc_parse_resource", ids(id)); });
  // Opening a pipe for writing waits until a reader has opened it, so after this line the
  // conversion is under way.
  base::UniqueFd fifo(::open(blob.c_str(), O_WRONLY | O_CLOEXEC));  // the converter is reading
  ASSERT_TRUE(fifo);
  std::future<void> locker = std::async(std::launch::async, [&] { auto held = db->lock(); });
  // The wait is bounded, since a lock held during conversion would keep the locker waiting while
  // the converter waits for bytes.
  const bool locked = locker.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  base::write_all(fifo.get(), "from the pipe");
  // The reader sees the end of the file only once the writing end is closed.
  fifo.reset();
  // Checked after the pipe is fed, so that a failure still lets both threads finish.
  EXPECT_TRUE(locked);
  EXPECT_EQ(json::parse(reply.get()).find("plain_text")->as_string(), "from the pipe");
}

}  // namespace
}  // namespace tallow::commands::docparse
