// The document commands through the test host: a conversion never holds up other commands, and
// files imported into a workspace convert.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "base/fs.h"
#include "json/reader.h"
#include "support/build_paths.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;

// Drives the document commands through a running Testhost, sending JSON text and matching the
// reply text. One test holds a conversion open on a named pipe while others are answered; another
// switches a profile in, creates a workspace, imports workbooks and converts them by the ids the
// import returned; the last writes text and starts a second host on the same data directory. Ids
// are cut out of replies by pattern: the quote must stand right before id, so "workspaceId" is
// passed over, and a reply without an id gives an empty string.
std::string first_id(const std::string& reply) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(R"re("id":"([^"]+)")re"));
  return m[1];
}

TEST(TesthostDocParseTest, OtherCommandsAnswerWhileAConversionWaitsForItsFile) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  const tallow::base::TempDir dir = tallow::base::TempDir::create("docparse-pipe-");
  const std::filesystem::path pipe = dir.path() / "slow.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  std::string converted;
  // The thread alone writes converted until the join below, and the test reads it only after that,
  // so no lock is needed.
  std::thread conversion(
      [&] { converted = host.invoke("doc_parse_path", R"({"path":")" + pipe.string() + "\"}"); });
  // The open returns once the conversion has opened the pipe to read it: it is running now, and
  // stays so until the pipe is closed.
  tallow::base::UniqueFd writer(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
  // Only an EXPECT: returning from the test here would destroy a thread that is still joinable,
  // which ends the process.
  EXPECT_TRUE(writer);
  EXPECT_THAT(host.invoke("get_active_profile"), HasSubstr(R"("ok":true)"));
  // The same command must also answer while its first call is still blocked, here with the error
  // for a missing path.
  EXPECT_EQ(host.invoke("doc_parse_path", R"({"path":"/nonexistent/x.txt"})"),
            R"json({"ok":false,"error":"文件读取失败: No such file or directory (os error 2)"})json");
  tallow::base::write_all(writer.get(), "from the pipe");
  // Closing the write end gives the conversion its end of file; without this the join would wait
  // forever.
  writer.reset();
conversion.join();
EXPECT_THAT(converted, HasSubstr(R"("plain_text":"from the pipe")"));
}

// Excel 5.0/95 workbooks: their text in the code page the workbook names, and one behind a
// password refused by name.
TEST(TesthostDocParseTest, Excel95WorkbooksConvertInTheirCodePage) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-8"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
  const auto import = [&](const std::string& name) {
    return first_id(host.invoke("import_files_from_paths",
                                R"({"workspaceId":")" + ws + R"(","parentId":null,"paths":[")" +
                                    tallow::testing::fixtures_dir().string() + "/docparse/sheets/" +
                                    name + R"("],"relativePaths":null})"));
  };
  // Whatever is passed as more goes in just before the closing brace, so it has to begin with a
  // comma.
  const auto ids = [&](const std::string& id, const std::string& more = "") {
    return R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + "\"" + more + "}";
  };
  const std::string gbk = import("sheetjs-biff5.xls");
  const std::string western = import("sheetjs-biff5-cp1252.xls");
  const std::string locked = import("sheetjs-biff5-filepass.xls");
  // A failed import shows up as an empty id, so the test stops here and does not convert nothing.
  ASSERT_FALSE(gbk.empty() || western.empty() || locked.empty());

  const std::string whole = host.invoke("doc_parse_resource", ids(gbk));
  EXPECT_THAT(whole, HasSubstr(R"("sheet_names":"Types,Offset,Empty,数据")"));
  EXPECT_THAT(whole, HasSubstr(R"("title":"数据","text":"名称 数量 苹果 3")"));
  // Naming a sheet narrows the text to that sheet, without the three before it in the list above.
  EXPECT_THAT(host.invoke("doc_parse_resource_range", ids(gbk, R"(,"sheet":"数据")")),
              HasSubstr(R"("plain_text":"名称 数量 苹果 3")"));
  EXPECT_THAT(host.invoke("doc_parse_resource", ids(western)),
              HasSubstr(R"("plain_text":"Café Prix € Déjà vu crème brûlée 4.5 TRUE naïve FALSE )"
                        R"(36525 -12 Œuvre — «fin» Straße 1995")"));
  EXPECT_EQ(host.invoke("doc_parse_resource", ids(locked)),
            R"({"ok":false,"error":"doc_parse_resource: parse failed: XLSX 解析失败: )"
            R"(workbook is encrypted"})");
}

// Falls back to the whole reply when there is no string value, so a failed call shows its error in
// the later checks.
std::string value_text(const std::string& reply) {
  const tallow::json::Value parsed = tallow::json::parse(reply);
  const tallow::json::Value* value = parsed.find("value");
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : reply;
}

// A text write brings the file's manifest in line with its row at once, as the other writers do:
// after a normal quit the next start finds nothing to write.
TEST(TesthostDocParseTest, TextWritesLeaveNoManifestForTheNextStart) {
  const tallow::base::TempDir xdg = tallow::base::TempDir::create("docparse-manifest-");
  // Declared outside the block because the second host must report on the same directory.
  std::string dir;
  {
    // The block ends the first host's life before the second one opens the same data home.
    Testhost host({.xdg_data_home = xdg.path(), .capture_stderr = true});
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-5"}})"),
                HasSubstr(R"("ok":true)"));
    dir = value_text(host.invoke("get_data_root"));
    ASSERT_TRUE(host.wait_stderr("[recovery] " + dir + ":"));
    const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
    const std::string file = first_id(host.invoke(
        "create_resource", R"({"params":{"workspaceId":")" + ws +
                               R"(","parentId":null,"name":"notes.md","type":"file"}})"));
    std::string content;
    // Content grows, and each write sends the whole text so far: 6, then 10, then 25 bytes. The
    // manifest must end at 25.
    for (const char* line : {"# one\n", "two\n", "three and more\n"}) {
      content += line;
      std::string args = R"({"workspaceId":")" + ws + R"(","resourceId":")" + file +
                         R"(","content":")" + content + "\"}";
      // A JSON string may not hold a raw line break, so each becomes a backslash and an n.
      args = std::regex_replace(args, std::regex("\n"), "\\n");
      ASSERT_THAT(host.invoke("write_resource_text", args), HasSubstr(R"("ok":true)"));
    }
    // Read while the host is still running, so the size comes from the write and not from work
    // done at exit.
    std::ifstream in(std::filesystem::path(dir) / "workspaces" / ws /
                     (".velko/manifests/resources/" + file + ".json"));
    const std::string manifest{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(tallow::json::parse(manifest).find("size")->as_int(),
              static_cast<std::int64_t>(content.size()))
        << manifest;
    EXPECT_EQ(host.stop(), 0);
  }
  Testhost again({.xdg_data_home = xdg.path(), .capture_stderr = true});
  ASSERT_THAT(again.invoke("switch_data_profile", R"({"req":{"profileKey":"user-5"}})"),
              HasSubstr(R"("ok":true)"));
  ASSERT_TRUE(again.wait_stderr("[recovery] " + dir + ":")) << again.stderr_text();
  // The check below looks at the captured text just once, so both parts of the recovery report
  // must have arrived first.
  ASSERT_TRUE(again.wait_stderr(" data tables")) << again.stderr_text();
  EXPECT_THAT(again.stderr_text(), HasSubstr("; wrote 0 manifests;"));
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
