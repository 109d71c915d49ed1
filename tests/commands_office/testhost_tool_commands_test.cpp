// The office tool commands and the closing of office programs through the test host, as the
// interface reaches them: the allow-list, the close before changing subcommands, replies of a
// failing run, refused paths, the background watcher, stored-file paths and real processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/call_folder.h"
#include "base/fs.h"
#include "commands_office/office_testhost.h"
#include "json/codec.h"
#include "support/fake_office_tool.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace tallow {
namespace {

using testing::FakeOfficeTool;
using testing::first;
using testing::js;
using testing::Testhost;
using ::testing::HasSubstr;

// Exercises the commands that run the office tool, close office programs and build slide decks,
// from the request JSON to the reply and its effect on disk or on processes. run_args builds the
// request that ploverkit_run and ploverkit_spawn share. Where a fake tool is used it is
// constructed before the host, gets its answers through plan and records its calls, which lets a
// test tell a refusal from a run. The other tests work with real folders, child processes and
// stored files; those that store something sign in and create a workspace first.
std::string run_args(std::string_view subcommand, std::string_view args) {
  // Doubled braces are literal ones to fmt. The args text is inserted as it is, so it must already
  // be a JSON array: "get" with "[]" gives {"subcommand":"get","args":[]}.
  return fmt::format(R"({{"subcommand":"{}","args":{}}})", subcommand, args);
}

TEST(TesthostToolCommandsTest, RunChecksItsSubcommandAndPathsAndRepliesWithTheExit) {
  FakeOfficeTool tool;
  Testhost host;
  // The path lies in the host's data folder and so passes the path check. The file is never
  // created, as the fake does not need it.
  const std::string doc = (host.xdg_data_home() / "a.docx").string();
  // The list is matched with regard to case: "View" is refused although view is on it.
  EXPECT_EQ(host.invoke("ploverkit_run", run_args("View", "[]")),
            R"({"ok":false,"error":"ploverkit_run: 不允许的子命令 'View',允许: view, get, query, )"
            R"(set, add, remove, move, merge, refresh, dump, validate, batch, swap, import, raw, )"
            R"(raw-set, add-part, help, watch, unwatch, mark, unmark, get-marks, goto, open, )"
            R"(close, save"})");
  EXPECT_EQ(host.invoke("ploverkit_run", run_args("get", R"(["/etc/passwd"])")),
            R"({"ok":false,"error":"ploverkit_run: 路径不在允许的范围内: /etc/passwd"})");
  // The first path is allowed here, so the refusal shows that the value after --out is checked
  // too, not just the document.
  EXPECT_EQ(host.invoke("ploverkit_run", run_args("view", "[" + js(doc) +
                                                              R"(,"pdf","--out","/etc/x.pdf"])")),
            R"({"ok":false,"error":"ploverkit_run: 路径不在允许的范围内: /etc/x.pdf"})");
  // The refusals above must come before the tool is started, so it has recorded nothing yet. This
  // also lets the call list further down start at zero.
  EXPECT_TRUE(tool.calls().empty());

  tool.plan(R"({"reply":{"stdout":"out","exit":2}})");
  // The outer ok says that the tool ran, while success follows its exit code. An empty stderr is
  // left out of the reply; the next case has one and shows it.
  EXPECT_EQ(host.invoke("ploverkit_run", run_args("set", "[]")),
            R"({"ok":true,"value":{"success":false,"exitCode":2,"stdout":"out"}})");
  tool.plan(R"({"reply":{"stdout":"{}","stderr":"warn","exit":0}})");
  EXPECT_EQ(host.invoke("ploverkit_run", run_args("query", "[" + js(doc) + R"(,"paragraph"])")),
            R"({"ok":true,"value":{"success":true,"exitCode":0,"stdout":"{}","stderr":"warn"}})");
  EXPECT_THAT(host.invoke("ploverkit_run", run_args("remove", "[" + js(doc) + R"(,"/p[1]"])")),
              HasSubstr(R"("success":true)"));
  const std::vector<std::string> calls = tool.calls();
  // Three commands make four calls: set and query one each, and remove two, because the document
  // is closed first.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_THAT(calls[0], HasSubstr(R"(["set"])"));  // no document: no close
  EXPECT_THAT(calls[1], HasSubstr(R"(["query", )"));  // query closes nothing
  EXPECT_THAT(calls[2], HasSubstr(R"(["close", )"));
  EXPECT_THAT(calls[3], HasSubstr(R"(["remove", )"));
}

TEST(TesthostToolCommandsTest, SpawnStartsOneWatcherAndBothCommandsNeedTheTool) {
  {
    FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
    Testhost host;
    // Spawn reports the missing tool under the name ploverkit_run, the same text that the run
    // command gives.
    EXPECT_EQ(host.invoke("ploverkit_spawn", run_args("watch", "[]")),
              R"({"ok":false,"error":"ploverkit_run: 找不到 ploverkit 可执行文件"})");
    EXPECT_EQ(host.invoke("ploverkit_run", run_args("help", "[]")),
              R"({"ok":false,"error":"ploverkit_run: 找不到 ploverkit 可执行文件"})");
  }
  FakeOfficeTool tool;
  // The planned delay keeps the watcher running past the reply, so the answers below have to come
  // without waiting for it.
  tool.plan(R"({"reply":{"delay":30}})");
  Testhost host;
  const std::string doc = (host.xdg_data_home() / "a.docx").string();
  // get is accepted by ploverkit_run; spawn has a shorter list with watch alone.
  EXPECT_EQ(host.invoke("ploverkit_spawn", run_args("get", "[]")),
            R"({"ok":false,"error":"ploverkit_spawn: 不允许的子命令 'get',允许: watch"})");
  EXPECT_EQ(host.invoke("ploverkit_spawn", run_args("watch", R"(["/etc/passwd"])")),
            R"({"ok":false,"error":"ploverkit_run: 路径不在允许的范围内: /etc/passwd"})");
  const std::string spawned =
      R"x({"ok":true,"value":{"success":true,"exitCode":0,"stdout":"watch spawned successfully (background)"}})x";
  EXPECT_EQ(host.invoke("ploverkit_spawn", run_args("watch", "[" + js(doc) + "]")), spawned);
  // A second watch on the same document, while the first may still be running, gets the same
  // successful reply and no error.
  EXPECT_EQ(host.invoke("ploverkit_spawn", run_args("watch", "[" + js(doc) + "]")), spawned);
}

// A tool call may run for its whole time limit: the commands of the command thread answer
// meanwhile.
TEST(TesthostToolCommandsTest, ARunningToolCallHoldsNoOtherCommand) {
  FakeOfficeTool tool;
  tool.hold_batches();
  tool.plan(R"({"hold":true,"mode":"bad_json"})");
  Testhost host;
  const std::string doc = (host.xdg_data_home() / "a.xlsx").string();
  const std::string input = (host.xdg_data_home() / "request.json").string();
  testing::write_file(input, "[]");
  std::string ran;
  // The held call blocks its caller, so it needs a thread. It writes ran by reference, which may
  // be read only after the join.
  std::thread call([&] {
    ran = host.invoke("ploverkit_run", run_args("batch", "[" + js(doc) + R"(,"--input",)" +
                                                             js(input) + R"(,"--json"])"));
  });
  // Without this wait the other command could be answered before the tool call had begun, and the
  // test would prove nothing.
  tool.wait_batch_started();
  std::future<std::string> other =
      std::async(std::launch::async, [&] { return host.invoke("get_platform_id", "{}"); });
  // The result is kept and asserted later: leaving the test here would destroy a joinable thread,
  // which ends the whole program. Releasing the batch first also lets a blocked command finish,
  // for which the future's destructor would otherwise wait.
  const bool answered = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  tool.release_batch();
  call.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(other.get(), R"({"ok":true,"value":"desktop-linux-x64"})");
  // The held call has to end normally after its release.
  EXPECT_THAT(ran, HasSubstr(R"("exitCode":0)"));
}

// Conversion folders that a dead process left in the temporary folder go at start-up; one that a
// running call holds stays.
TEST(TesthostToolCommandsTest, TheStartUpSweepRemovesLeftConversionFolders) {
  const base::TempDir tmp = base::TempDir::create("sweep-tmp-");
  // Set before the running folder and the host are created, so both work in this private folder
  // and not in the system's. It is destroyed before tmp, so the variable is restored while the
  // folder still exists.
  const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  std::vector<std::filesystem::path> left;
  for (const char* name :
       {"tallowmere_com_a1b2c3", "ploverkit-run-d4e5f6", "ploverkit-batch-x1", "tm-pptx-y2"}) {
    left.push_back(tmp.path() / name);
    // A file two levels down makes the sweep remove whole trees; deleting an empty folder would
    // not be enough.
    testing::write_file(left.back() / "tmp" / "lu1.tmp", std::string(1000, 'x'));
  }
  // Carries the same prefix as the first leftover, so the name alone cannot decide; what differs
  // is that this one is still held.
  const base::CallFolder running = base::CallFolder::create("tallowmere_com_");
  testing::write_file(tmp.path() / "unrelated-1" / "keep", "x");
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  // The sweep need not be finished when the host answers, so each folder is given time to
  // disappear.
  for (const std::filesystem::path& folder : left)
    EXPECT_TRUE(testing::eventually_gone(folder)) << folder;
  // Checked after the leftovers are gone, when the sweep is known to have run; earlier, the two
  // survivors would prove little.
  EXPECT_TRUE(std::filesystem::exists(running.path()));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "unrelated-1" / "keep"));
}

TEST(TesthostToolCommandsTest, ResolveBlobPathNamesTheStoredFile) {
  Testhost host;
  // Neither id exists, yet signed out the reply asks for a sign-in: that check comes before the
  // lookup.
  const std::string ids = R"({"workspaceId":"w","resourceId":"r"})";
  EXPECT_EQ(host.invoke("resolve_blob_path", ids),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string file = first(
      host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                          R"(","files":[{"fileName":"a.docx","bytes":[80,75]}]}})"),
      "id");
  const std::string folder = first(
      host.invoke("create_resource",
                  R"({"params":{"workspaceId":")" + ws + R"(","name":"F","type":"folder"}})"),
      "id");
  const std::string path = first(
      host.invoke("resolve_blob_path",
                  R"({"workspaceId":")" + ws + R"(","resourceId":")" + file + R"("})"),
      "value");
  EXPECT_THAT(path, ::testing::EndsWith("/.velko/blobs/" + file + "/a.docx"));
  EXPECT_TRUE(std::filesystem::exists(path));
  // A folder has no stored bytes, so it is refused by its kind; the unknown id below gets a
  // message of its own.
  EXPECT_EQ(host.invoke("resolve_blob_path",
                        R"({"workspaceId":")" + ws + R"(","resourceId":")" + folder + R"("})"),
            R"({"ok":false,"error":"ploverkit: only file kind supported, got folder"})");
  EXPECT_EQ(host.invoke("resolve_blob_path",
                        R"({"workspaceId":")" + ws + R"(","resourceId":"nope"})"),
            R"({"ok":false,"error":"ploverkit: resource not found: workspace=)" + ws +
                R"(, id=nope"})");
}

// A process running under `name` (a link to sleep), started in a group of its own; answers its id
// once it has executed.
pid_t start_program_named(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path program = folder / name;
  // Linux takes a process's short name from the last part of the path it executes, so through the
  // link sleep shows up as, say, et.exe.
  std::filesystem::create_symlink("/bin/sleep", program);
  // The pipe's end closes in the child when it executes the program, which the read waits for.
  int exec_done[2];
  if (::pipe2(exec_done, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  // Between fork and exec the child makes only direct system calls. If exec fails, _exit leaves
  // without running the test program's exit handlers or flushing its copied buffers.
  if (child == 0) {
    ::setpgid(0, 0);
    ::execl(program.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_done[1]);
  char byte = 0;
  // Nothing is ever written to the pipe: the read returns 0 once no write end is open. The parent
  // closes its own end first, or it would wait for itself.
  const ssize_t got = ::read(exec_done[0], &byte, 1);
  ::close(exec_done[0]);
  // After a failed fork child is -1, and the read ends at once with 0, so the caller still gets
  // -1.
  return got == 0 ? child : -1;
}

// The Windows names as they run under Wine, and LibreOffice's programs on this system.
TEST(TesthostToolCommandsTest, ForceCloseEndsARunningProgramOfTheTable) {
  base::TempDir tmp = base::TempDir::create("office-programs-");
  Testhost host;
  for (const std::string name : {"et.exe", "soffice.bin", "oosplash"}) {
    SCOPED_TRACE(name);
    const pid_t child = start_program_named(tmp.path(), name);
    // Must stop the test: passed to waitpid, -1 would mean any child.
    ASSERT_GT(child, 0);
    // The whole list is compared, so another program closed by the same call would fail the test.
    EXPECT_EQ(host.invoke("force_close_office_programs"),
              R"({"ok":true,"value":[")" + name + R"("]})");
    int status = 0;
    // A killed child stays in the process table as a zombie until its parent collects it, so this
    // comes before the second call, which must find nothing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The program is killed outright and gets no chance to save or to refuse.
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(host.invoke("force_close_office_programs"), R"({"ok":true,"value":[]})");
  }
}

}  // namespace
}  // namespace tallow

namespace tallow {
namespace {

using testing::first;

TEST(TesthostSlideDeckTest, BuildsAStoredPresentationAndRecordsItsSize) {
  testing::Testhost host;
  const std::string args = R"({"params":{"workspaceId":"w","fileName":"deck","slides":[]}})";
  EXPECT_EQ(host.invoke("build_pptx_from_slides", args),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              ::testing::HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  // An ordinary file, used further down as a parent folder that cannot work.
  const std::string file = first(
      host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                          R"(","files":[{"fileName":"a.txt","bytes":[65]}]}})"),
      "id");
  // Two slides, matching the slideCount of 2 expected below. The \n between a and b is a JSON
  // escape, so the host sees two lines of text.
  const std::string slides =
      R"([{"layout":"title","title":{"text":"Hello"}},)"
      R"({"layout":"titleContent","title":{"text":"T"},"content":{"text":"a\nb","fontSize":20}}])";
  const std::string reply = host.invoke(
      "build_pptx_from_slides", R"({"params":{"workspaceId":")" + ws +
                                    R"(","fileName":"d:e?.pptx","slides":)" + slides + "}}");
  const std::string id = first(reply, "resourceId");
  // Stops here and prints the reply on failure, since the path and size checks below all need the
  // id.
  ASSERT_FALSE(id.empty()) << reply;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reply, m, std::regex(R"re("slideCount":2,"sizeBytes":([0-9]+)\})re")))
      << reply;
  const std::string path = first(host.invoke("resolve_blob_path", R"({"workspaceId":")" + ws +
                                                                      R"(","resourceId":")" + id +
                                                                      R"("})"),
                                 "value");
  // The colon and the question mark each become an underscore on disk: d:e?.pptx is stored as
  // d_e_.pptx.
  EXPECT_THAT(path, ::testing::EndsWith("/d_e_.pptx"));
  // The size in the reply has to be that of the finished file on disk.
  EXPECT_EQ(std::to_string(std::filesystem::file_size(path)), m[1].str());
  // The parent id names a file, not a folder, so creating the resource fails. Only the start of
  // the message is compared; the reason after it may vary.
  EXPECT_THAT(host.invoke("build_pptx_from_slides",
                          R"({"params":{"workspaceId":")" + ws + R"(","parentFolderId":")" + file +
                              R"(","fileName":"x.pptx","slides":[]}})"),
              ::testing::StartsWith(R"({"ok":false,"error":"创建资源失败: )"));
  // Layout names are matched with regard to case: "title" worked above, "Title" is unknown.
  EXPECT_THAT(host.invoke("build_pptx_from_slides",
                          R"({"params":{"workspaceId":")" + ws +
                              R"(","fileName":"x.pptx","slides":[{"layout":"Title"}]}})"),
              ::testing::HasSubstr("unknown variant `Title`"));
}

}  // namespace
}  // namespace tallow
