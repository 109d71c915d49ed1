// Long calls through the test host hold up no other command: while QR scans and a guarded query
// that runs to its time limit are still running, the catalogue and a page script's answer reply.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "support/testhost_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tallow::testing::Testhost;
using tallow::testing::wait_until;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

// The two commands that must answer whatever else runs: the catalogue, and a page script's
// answer (for a tab nothing waits on, so it is dropped).
void expect_catalogue_and_page_answers(const Testhost& host) {
  EXPECT_THAT(host.invoke("list_workspaces"), StartsWith(R"({"ok":true,"value":[)"));
  EXPECT_EQ(host.invoke("browser_action_result", R"({"tabId":"t","json":"{}"})"),
            R"({"ok":true,"value":null})");
}

// Named pipes in place of image files, each held open by the test for reading and writing, so a
// scan that opens one waits in its read until the test hands it an image. On the way out every
// pipe is replaced by an empty file first, then the test's ends are closed: a scan still to come
// reads the empty file and one still reading sees the end, so nothing waits forever.
struct HeldPipes {
  explicit HeldPipes(const fs::path& dir, int count) {
    for (int i = 0; i < count; ++i) {
      paths.push_back(dir / ("scan-" + std::to_string(i) + ".png"));
      EXPECT_EQ(::mkfifo(paths.back().c_str(), 0600), 0);
      ends.emplace_back(::open(paths.back().c_str(), O_RDWR | O_CLOEXEC));
    }
  }
  ~HeldPipes() {
    for (const fs::path& path : paths) {
      tallow::base::write_file_atomic(path, "");
    }
    ends.clear();
  }
  // Hands pipe `i` the bytes and closes the test's end: its scan reads them to the end.
  void release(std::size_t i, std::string_view bytes) {
    tallow::base::write_all(ends[i].get(), bytes);
    ends[i].reset();
  }
  std::vector<fs::path> paths;
  std::vector<tallow::base::UniqueFd> ends;
};

// Eight scans, each of an image that arrives only when the test hands it over: two scans run at
// once and the others wait for a place, while the catalogue and a page answer reply; each image
// handed over lets the next scan in.
TEST(TesthostLongCallsTest, QrScansRunTwoAtATimeBesideOtherCommands) {
  const tallow::base::TempDir dir = tallow::base::TempDir::create("qr-pipes-");
  tallow::base::ProcessOptions qrencode;
  const auto program = tallow::base::find_executable_on_path("qrencode");
  if (!program) GTEST_SKIP() << "no qrencode on PATH";
  qrencode.argv = {program->string(), "-s", "6", "-o", (dir.path() / "code.png").string(),
                   "held pipe"};
  ASSERT_TRUE(tallow::base::run_process(qrencode).success());
  const std::string png = tallow::base::read_file(dir.path() / "code.png");

  constexpr int kScans = 8;
  // Destroyed in the reverse order: the pipes let every scan end, then the host can stop.
  Testhost host;
  ASSERT_GT(host.port(), 0);
  std::vector<std::future<std::string>> scans;
  HeldPipes pipes(dir.path(), kScans);
  for (const fs::path& path : pipes.paths) {
    scans.push_back(std::async(std::launch::async, [&host, path] {
      return host.invoke("plugin_scan_qrcode", R"({"path":")" + path.string() + "\"}");
    }));
  }
  std::vector<bool> released(kScans, false);
  const auto open_unreleased = [&] {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < pipes.paths.size(); ++i) {
      if (!released[i] && host.has_open(pipes.paths[i])) open.push_back(i);
    }
    return open;
  };

  ASSERT_TRUE(wait_until([&] { return open_unreleased().size() == 2; }))
      << "two scans never ran at once";
  expect_catalogue_and_page_answers(host);
  // The six other scans are waiting still, none of them reading.
  EXPECT_EQ(open_unreleased().size(), 2u);

  for (int done = 0; done < kScans; ++done) {
    std::vector<std::size_t> open;
    ASSERT_TRUE(wait_until([&] { return !(open = open_unreleased()).empty(); }))
        << done << " scans done, none of the others is reading";
    EXPECT_LE(open.size(), 2u);
    released[open.front()] = true;
    pipes.release(open.front(), png);
  }
  for (auto& scan : scans) {
    EXPECT_EQ(
        scan.get(),
        R"({"ok":true,"value":{"ok":true,"qrcodes":[{"content":"held pipe","format":"QR_CODE"}],)"
        R"("source":"image","scanned":1}})");
  }
}

// A guarded query that runs until its time limit (a cross join of twelve copies of a ten-row
// table) holds neither the shared connection nor a thread that other commands need: the
// catalogue and a page answer reply while the host's processor time still grows with the query.
TEST(TesthostLongCallsTest, AGuardedQueryRunningToItsLimitHoldsUpNoOtherCommand) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-3"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string created = host.invoke(
      "create_data_table", R"({"params":{"workspaceId":")" + ws +
                               R"(","name":"表","headers":["n"],"fieldTypes":["text"]}})");
  const std::string table = first(created, "resource_id");
  const std::string mirror = first(created, "table_name");
  ASSERT_FALSE(table.empty()) << created;
  const std::string ids =
      R"("workspaceId":")" + ws + R"(","resourceId":")" + table + R"(","relPath":"表.xlsx")";
  ASSERT_THAT(host.invoke("save_data_table_rows", R"({"params":{)" + ids +
                                                      R"(,"rows":[["0"],["1"],["2"],["3"],["4"],)"
                                                      R"(["5"],["6"],["7"],["8"],["9"]]}})"),
              HasSubstr(R"("row_count":10,)"));
  std::string join = "SELECT COUNT(*) AS n FROM " + mirror + " t0";
  for (int i = 1; i < 12; ++i) join += ", " + mirror + " t" + std::to_string(i);

  const auto cpu_before = host.cpu_time();
  std::future<std::string> query = std::async(std::launch::async, [&] {
    return host.invoke("query_data_table", "{" + ids + R"(,"sql":")" + join + "\"}");
  });
  // Half a second of processor time in an otherwise idle host: the query runs.
  ASSERT_TRUE(wait_until([&] { return host.cpu_time() - cpu_before >= 500ms; }));
  expect_catalogue_and_page_answers(host);
  EXPECT_THAT(host.invoke("create_workspace", R"({"params":{"name":"W2"}})"),
              HasSubstr(R"("ok":true)"));
  // Still running after the others answered: the host keeps working at it.
  const auto cpu_after = host.cpu_time();
  EXPECT_TRUE(wait_until([&] {
    return host.cpu_time() - cpu_after >= 500ms || query.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_EQ(query.wait_for(0s), std::future_status::timeout) << "the query ended before the others";
  EXPECT_EQ(query.get(), R"({"ok":false,"error":"读取行失败: interrupted"})");
}

}  // namespace
