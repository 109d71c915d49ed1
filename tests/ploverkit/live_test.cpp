// The live preview: marks kept per document and checked against it, jumps, and the watcher's
// loopback server with its event stream, run as the built tool.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/process.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live.h"
#include "ploverkit/ploverkit_testing.h"

namespace tallow::ploverkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Workspace;

// Each test keeps its state folder in its own temporary folder.
class PloverkitLive : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = ws_.files.path() / "state";
    std::filesystem::create_directories(state_);
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

  CliOutput ok(const std::vector<std::string>& args) {
    CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Done) << args[0] << ": " << r.err;
    return r;
  }
  json::Value data_of(const std::vector<std::string>& args) {
    return *json::parse(ok(args).out).find("data");
  }
  // Each mark as "path find→matchedText stale?".
  std::vector<std::string> marks(const std::string& doc) {
    std::vector<std::string> out;
    for (const json::Value& m : data_of({"get-marks", doc, "--json"}).find("marks")->as_array())
      out.push_back(std::string(m.find("path")->as_string()) + " " +
                    std::string(m.find("find")->as_string()) + "→" +
                    std::string(m.find("matchedText")->as_string()) +
                    (m.find("stale")->as_bool() ? " stale" : ""));
    return out;
  }

  Workspace ws_;
  std::filesystem::path state_;
};

TEST_F(PloverkitLive, MarksAreCheckedAgainstTheDocumentAsItIsNow) {
  const std::string doc = ws_.copy("licenses.docx").string();
  const json::Value added = data_of({"mark", doc, "/body/p[2]", "--prop", "find=preamble",
                                     "--prop", "note=check", "--json"});
  EXPECT_EQ(json::write(added),
            R"({"color":"#FFD54F","find":"preamble","id":"m1","matchedText":"Preamble",)"
            R"("note":"check","path":"/body/p[2]","regex":false,"stale":false,"tofix":""})");
  ok({"mark", doc, "/body/p[3]", "--prop", "find=free, copyleft", "--prop", "color=#FF0000"});
  ok({"mark", doc, "/body/p[4]", "--prop", R"(find=Free Soft\w+)", "--prop", "regex=true"});
  ok({"mark", doc, "/body/tbl[1]/tr[1]/tc[2]"});
  EXPECT_THAT(marks(doc), ElementsAre("/body/p[2] preamble→Preamble", "/body/p[3] free, copyleft→free, copyleft",
                                      "/body/p[4] Free Soft\\w+→Free Software",
                                      "/body/tbl[1]/tr[1]/tc[2] →"));

  // The document changes under its marks: a find that no longer matches goes stale.
  ok({"set", doc, "/body/p[3]", "--prop", "text=rewritten"});
  EXPECT_EQ(marks(doc)[1], "/body/p[3] free, copyleft→ stale");

  EXPECT_EQ(data_of({"unmark", doc, "--path", "/body/p[3]", "--json"}).find("removed")->as_int(), 1);
  EXPECT_EQ(marks(doc).size(), 3u);
  EXPECT_EQ(data_of({"unmark", doc, "--all", "--json"}).find("removed")->as_int(), 3);
  EXPECT_TRUE(marks(doc).empty());
  // Ids keep counting from the marks that remain.
  EXPECT_EQ(data_of({"mark", doc, "/body/p[1]", "--json"}).find("id")->as_string(), "m1");
}

TEST_F(PloverkitLive, RefusedMarksAndJumpsChangeNothing) {
  const std::string doc = ws_.copy("licenses.docx").string();
  ok({"mark", doc, "/body/p[1]"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"mark", doc, "/body/p[1]", "--prop", "bogus=1"}, "unknown mark property bogus"},
      {{"mark", doc, "selected"}, "keeps no selection"},
      {{"mark", doc, "/body/p[999]"}, "no element at /body/p[999]"},
      {{"mark", doc, "/body/p[1]", "--prop", "find=(", "--prop", "regex=true"}, "invalid regex"},
      {{"mark", doc, "/body/p[1]", "--prop", "regex=maybe"}, "regex must be true or false"},
      {{"goto", doc, "/body/p[1]"}, "no live preview of"},
  };
  for (const Case& c : cases) {
    const CliOutput r = run_cli(c.args);
    EXPECT_EQ(r.exit, Exit::Failed) << c.args[2];
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[2];
  }
  EXPECT_EQ(marks(doc).size(), 1u);
  EXPECT_FALSE(data_of({"unwatch", doc, "--json"}).find("stopped")->as_bool());
}

TEST_F(PloverkitLive, AStateFolderOthersCanReadIsRefused) {
  const std::string doc = ws_.copy("licenses.docx").string();
  ok({"mark", doc, "/body/p[1]"});
  ::chmod((state_ / "ploverkit").c_str(), 0755);
  const CliOutput r = run_cli({"get-marks", doc});
  EXPECT_EQ(r.exit, Exit::Failed);
  EXPECT_THAT(r.err, HasSubstr("must be a folder of this user with mode 0700"));
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

template <typename Pred>
bool eventually(Pred&& pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What an event stream has received so far.
struct Stream {
  std::mutex mutex;
  std::string text;
  std::string allowed_origin;
  std::atomic<bool> stop{false};
  bool has(const std::string& part) {
    const std::lock_guard lock(mutex);
    return text.find(part) != std::string::npos;
  }
};

TEST_F(PloverkitLive, TheWatcherServesThePageAndStreamsMarksJumpsChangesAndHeartbeats) {
  const std::string doc = ws_.copy("licenses.docx").string();
  const int port = free_port();
  base::DetachedOptions options;
  options.argv = {(std::filesystem::path(TM_BINARY_DIR) / "ploverkit").string(), "watch", doc,
                  "--port", std::to_string(port)};
  options.inherit_env = true;
  const int pid = base::spawn_in_own_group(options);
  // Ends the watcher when an assertion leaves the test early.
  struct Reaper {
    int pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  ASSERT_TRUE(eventually([&] { return watcher_port(doc) == port; }));

  httplib::Client client("127.0.0.1", port);
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr(R"(<h1 data-path="/body/p[1]">GNU General Public License</h1>)"));
  EXPECT_THAT(page->body, HasSubstr("connect-src 'self'"));
  // Other host names and other sites' pages are turned away.
  EXPECT_EQ(client.Get("/", {{"Host", "attacker.example:" + std::to_string(port)}})->status, 403);
  EXPECT_EQ(client.Get("/events", {{"Origin", "https://attacker.example"}})->status, 403);
  EXPECT_EQ(client.Get("/other")->status, 404);
  // A second watcher of the same document does not start.
  const CliOutput twice = run_cli({"watch", doc, "--port", std::to_string(free_port())});
  EXPECT_EQ(twice.exit, Exit::Failed);
  EXPECT_THAT(twice.err, HasSubstr("already runs on port " + std::to_string(port)));

  Stream stream;
  std::thread reader([&] {
    httplib::Client events("127.0.0.1", port);
    events.Get(
        "/events", {{"Origin", "http://127.0.0.1:5173"}},
        [&](const httplib::Response& res) {
          const std::lock_guard lock(stream.mutex);
          stream.allowed_origin = res.get_header_value("Access-Control-Allow-Origin");
          return true;
        },
        [&](const char* data, std::size_t size) {
          const std::lock_guard lock(stream.mutex);
          stream.text.append(data, size);
          return !stream.stop.load();
        });
  });
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"mark-update","marks":[]})"); }));
  EXPECT_EQ(stream.allowed_origin, "http://127.0.0.1:5173");

  ok({"mark", doc, "/body/p[2]", "--prop", "find=Preamble", "--prop", "tofix=reword"});
  EXPECT_TRUE(eventually([&] { return stream.has(R"("tofix":"reword")"); }));
  ok({"goto", doc, "/body/p[3]", "--json"});
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"goto","path":"/body/p[3]"})"); }));
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"heartbeat"})"); }));
  ok({"set", doc, "/body/p[2]", "--prop", "text=Foreword"});
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"reload"})"); }));
  EXPECT_TRUE(eventually([&] { return stream.has(R"("stale":true)"); }));
  EXPECT_THAT(client.Get("/content")->body, HasSubstr(">Foreword</p>"));

  EXPECT_TRUE(data_of({"unwatch", doc, "--json"}).find("stopped")->as_bool());
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(watcher_port(doc).has_value());
  stream.stop = true;
  reader.join();
}

}  // namespace
}  // namespace tallow::ploverkit
