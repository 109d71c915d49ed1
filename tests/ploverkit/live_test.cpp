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
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/process.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live.h"
#include "office/ploverkit.h"
#include "ploverkit/ploverkit_testing.h"
#include "support/build_paths.h"

namespace tallow::ploverkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Workspace;

// Each test keeps its state folder in its own temporary folder.
class PloverkitLive : public ::testing::Test {
 protected:
  // Runs before any command of the test, so the run_cli calls and a spawned watcher, which
  // inherits this environment, agree on one state folder.
  void SetUp() override {
    state_ = ws_.files.path() / "state";
    std::filesystem::create_directories(state_);
    ::setenv("XDG_STATE_HOME", state_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

  // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
  // value: a failed command is recorded with its stderr and the test goes on.
  CliOutput ok(const std::vector<std::string>& args) {
    CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Done) << args[0] << ": " << r.err;
    return r;
  }
  // The arguments must include --json themselves, since stdout is parsed as it stands. The value
  // is copied out before the parsed document goes away.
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
  // Set in SetUp to a folder inside ws_. The tool keeps its own ploverkit folder beneath it, whose
  // mode one test changes.
  std::filesystem::path state_;
};

TEST_F(PloverkitLive, MarksAreCheckedAgainstTheDocumentAsItIsNow) {
  const std::string doc = ws_.copy("licenses.docx").string();
  const json::Value added = data_of({"mark", doc, "/body/p[2]", "--prop", "find=preamble",
                                     "--prop", "note=check", "--json"});
  // Comparing the written text pins the key order and the defaults too: the colour, the empty
  // tofix and the false regex. The lower-case find matches, and matchedText holds the document's
  // own spelling.
  EXPECT_EQ(json::write(added),
            R"({"color":"#FFD54F","find":"preamble","id":"m1","matchedText":"Preamble",)"
            R"("note":"check","path":"/body/p[2]","regex":false,"stale":false,"tofix":""})");
  // The comma and the space belong to the one find value; a --prop is not split at them.
  ok({"mark", doc, "/body/p[3]", "--prop", "find=free, copyleft", "--prop", "color=#FF0000"});
  ok({"mark", doc, "/body/p[4]", "--prop", R"(find=Free Soft\w+)", "--prop", "regex=true"});
  // A mark without a find covers the element as a whole: its matchedText is empty, yet it does not
  // count as stale.
  ok({"mark", doc, "/body/tbl[1]/tr[1]/tc[2]"});
  EXPECT_THAT(marks(doc), ElementsAre("/body/p[2] preamble→Preamble", "/body/p[3] free, copyleft→free, copyleft",
                                      "/body/p[4] Free Soft\\w+→Free Software",
                                      "/body/tbl[1]/tr[1]/tc[2] →"));

  // The document changes under its marks: a find that no longer matches goes stale.
  ok({"set", doc, "/body/p[3]", "--prop", "text=rewritten"});
  // Index 1 is the second mark made. It keeps its find and loses its matchedText. No watcher runs
  // in this test, so the check is made without one.
  EXPECT_EQ(marks(doc)[1], "/body/p[3] free, copyleft→ stale");

  // Four marks were made and one lies on this path, so three remain, and --all then reports those
  // three rather than four.
  EXPECT_EQ(data_of({"unmark", doc, "--path", "/body/p[3]", "--json"}).find("removed")->as_int(), 1);
  EXPECT_EQ(marks(doc).size(), 3u);
  EXPECT_EQ(data_of({"unmark", doc, "--all", "--json"}).find("removed")->as_int(), 3);
  EXPECT_TRUE(marks(doc).empty());
  // Ids keep counting from the marks that remain.
  EXPECT_EQ(data_of({"mark", doc, "/body/p[1]", "--json"}).find("id")->as_string(), "m1");
}

TEST_F(PloverkitLive, RefusedMarksAndJumpsChangeNothing) {
  const std::string doc = ws_.copy("licenses.docx").string();
  // One good mark first, so that the count of 1 at the end shows both that the refused ones added
  // nothing and that they did not wipe what was there.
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
  // With no watcher running, unwatch still succeeds and answers stopped as false, so it can be
  // called without checking first.
  EXPECT_FALSE(data_of({"unwatch", doc, "--json"}).find("stopped")->as_bool());
}

TEST_F(PloverkitLive, AStateFolderOthersCanReadIsRefused) {
  const std::string doc = ws_.copy("licenses.docx").string();
  // The first mark creates the state folder; without it the chmod below would have nothing to
  // change.
  ok({"mark", doc, "/body/p[1]"});
  ::chmod((state_ / "ploverkit").c_str(), 0755);
  // Reading the marks is enough to be refused; the check does not wait for a write.
  const CliOutput r = run_cli({"get-marks", doc});
  EXPECT_EQ(r.exit, Exit::Failed);
  EXPECT_THAT(r.err, HasSubstr("must be a folder of this user with mode 0700"));
}

// Binding with sin_port left at 0 makes the kernel pick an unused port. getsockname then reads
// which one, and the socket is closed so that the watcher can bind it.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port comes back in network byte order: 8080 is stored as the bytes 1F 90, which a
  // little-endian machine would read as 36895 without ntohs.
  return ntohs(addr.sin_port);
}

template <typename Pred>
bool eventually(Pred&& pred) {
  // 200 tries 50 ms apart give about 10 s, plus the time the predicate itself takes. It may be
  // called many times, so it must bear repeating.
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What an event stream has received so far.
struct Stream {
  // Guards text and allowed_origin, which the reader thread writes while the test thread polls.
  std::mutex mutex;
  std::string text;
  std::string allowed_origin;
  // Set by the test thread and read in the content callback, which returns false once it is true
  // and so ends the request.
  std::atomic<bool> stop{false};
  // Searches everything received since the start, so an event that came before the call is found,
  // and so is one split over two chunks.
  bool has(const std::string& part) {
    const std::lock_guard lock(mutex);
    return text.find(part) != std::string::npos;
  }
};

// A watcher run as the built tool, with the token given in its environment unless it is empty;
// ended with its group when it goes out of scope (an assertion that leaves a test early).
class Watcher {
 public:
  Watcher(const std::string& doc, int port, const std::string& token) {
    base::DetachedOptions options;
    options.argv = {tallow::testing::ploverkit_bin().string(), "watch", doc, "--port",
                    std::to_string(port)};
    // Carries XDG_STATE_HOME over to the watcher; otherwise it would record its port in another
    // state folder and watcher_port would not find it.
    options.inherit_env = true;
    if (!token.empty()) options.env.emplace(std::string(office::kWatchTokenVariable), token);
    // The group's id is the child's pid, which lets the destructor signal the whole group through
    // the negated pid.
    pid_ = base::spawn_in_own_group(options);
  }
  ~Watcher() {
    // After ended() has reaped the child pid_ is 0, and kill with 0 would signal the test's own
    // process group.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Waits up to 10 s for the watcher to end by itself; answers its wait status, or nothing while
  // it still runs.
  std::optional<int> ended() {
    int status = -1;
    // With WNOHANG waitpid answers 0 while the child runs and its pid once it has ended, so the
    // comparison holds just when status has been filled in.
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
    // The pid is reaped and the system may give it to another process, so the destructor must not
    // signal it.
    pid_ = 0;
    return status;
  }

 private:
  int pid_ = 0;
};

// The refusals below depend on its form: it has 32 characters and does not end in 0, so substr(0,
// 31) + "0" has the right length and differs in the last character alone.
const std::string kToken = "b1946ac92492d2347c6235b4d2611184";

TEST_F(PloverkitLive, TheWatcherAnswersOnlyRequestsThatCarryItsToken) {
  const std::string doc = ws_.copy("licenses.docx").string();
  const int port = free_port();
  Watcher watcher(doc, port, kToken);
  ASSERT_TRUE(eventually([&] { return watcher_port(doc) == port; }));
  httplib::Client client("127.0.0.1", port);
  // Starts with localhost and carries the right port, so a prefix check on Host would let it
  // through. Its row also has the right token, hence 403 and not 401.
  const std::string other_host = "localhost.attacker.example:" + std::to_string(port);
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/", {}, 401},
      {"/content", {}, 401},
      {"/events", {}, 401},
      {"/other", {}, 401},
      {"/?token=", {}, 401},
      {"/?token=" + kToken.substr(1), {}, 401},
      {"/?token=" + kToken + "0", {}, 401},
      {"/?token=" + std::string(kToken.size(), 'a'), {}, 401},
      {"/content", {{"Authorization", "Bearer " + kToken.substr(0, 31) + "0"}}, 401},
      {"/content", {{"Authorization", kToken}}, 401},
      {"/?token=" + kToken, {{"Host", other_host}}, 403},
      {"/?token=" + kToken, {}, 200},
      {"/content?token=" + kToken, {}, 200},
      {"/content", {{"Authorization", "Bearer " + kToken}}, 200},
      {"/other?token=" + kToken, {}, 404},
  };
  for (const Case& c : cases) {
    const auto res = client.Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    // A refusal must not carry the document's text in its body; the 404 row is held to this as
    // well.
    if (c.status != 200) {
      EXPECT_EQ(res->body.find("General Public License"), std::string::npos) << c.path;
    }
  }
  // The page asks for its content and events with the token of its own address.
  EXPECT_THAT(client.Get("/?token=" + kToken)->body,
              HasSubstr("new URLSearchParams(location.search).get('token')"));
  // No other program can listen on the watcher's port beside it and be handed some of its
  // viewers' connections, as a port shared through SO_REUSEPORT would be.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // SO_REUSEPORT shares a port only if both sockets set it. This one does, so a failing bind
    // shows that the watcher's does not.
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_TRUE(data_of({"unwatch", doc, "--json"}).find("stopped")->as_bool());
}

TEST_F(PloverkitLive, AWatcherGivenNoTokenMakesItsOwnAndABadOneStartsNone) {
  const std::string doc = ws_.copy("licenses.docx").string();
  {
    const int port = free_port();
    Watcher watcher(doc, port, "");
    ASSERT_TRUE(eventually([&] { return watcher_port(doc) == port; }));
    // Leaving the variable out does not switch the check off: a request without a token is still
    // refused.
    EXPECT_EQ(httplib::Client("127.0.0.1", port).Get("/")->status, 401);
    EXPECT_TRUE(data_of({"unwatch", doc, "--json"}).find("stopped")->as_bool());
  }
  for (const std::string bad : {"short", "spaces are not allowed here", "semi;colon-0123456789"}) {
    const int port = free_port();
    Watcher watcher(doc, port, bad);
    const std::optional<int> status = watcher.ended();
    ASSERT_TRUE(status.has_value()) << bad << ": the watcher runs";
    // WEXITSTATUS has a meaning only after WIFEXITED, which also rules out an end by a signal.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << bad;
    EXPECT_FALSE(watcher_port(doc).has_value()) << bad;
  }
}

TEST_F(PloverkitLive, TheWatcherServesThePageAndStreamsMarksJumpsChangesAndHeartbeats) {
  const std::string doc = ws_.copy("licenses.docx").string();
  const int port = free_port();
  Watcher watcher(doc, port, kToken);
  ASSERT_TRUE(eventually([&] { return watcher_port(doc) == port; }));

  httplib::Client client("127.0.0.1", port);
  client.set_default_headers({{"Authorization", "Bearer " + kToken}});
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr(R"(<h1 data-path="/body/p[1]">GNU General Public License</h1>)"));
  EXPECT_THAT(page->body, HasSubstr("connect-src 'self'"));
  // Other sites' pages cannot read the event stream, even with the token.
  EXPECT_EQ(client.Get("/events", {{"Origin", "https://attacker.example"}})->status, 403);
  // A second watcher of the same document does not start.
  const CliOutput twice = run_cli({"watch", doc, "--port", std::to_string(free_port())});
  EXPECT_EQ(twice.exit, Exit::Failed);
  // The refusal names the first watcher's port, not the free one that was asked for.
  EXPECT_THAT(twice.err, HasSubstr("already runs on port " + std::to_string(port)));

  Stream stream;
  // The request blocks for as long as the stream is open, so it gets its own thread and client,
  // leaving the outer client free for /content.
  std::thread reader([&] {
    httplib::Client events("127.0.0.1", port);
    events.Get(
        "/events?token=" + kToken, {{"Origin", "http://127.0.0.1:5173"}},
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
  // Sent on connecting, before there are marks. Waiting for it also makes sure the stream is open
  // before the commands below cause events.
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"mark-update","marks":[]})"); }));
  // A page on another loopback port may read the stream: its origin is echoed back, where the
  // foreign origin above got 403.
  EXPECT_EQ(stream.allowed_origin, "http://127.0.0.1:5173");

  ok({"mark", doc, "/body/p[2]", "--prop", "find=Preamble", "--prop", "tofix=reword"});
  EXPECT_TRUE(eventually([&] { return stream.has(R"("tofix":"reword")"); }));
  ok({"goto", doc, "/body/p[3]", "--json"});
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"goto","path":"/body/p[3]"})"); }));
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"heartbeat"})"); }));
  // One edit causes two events: a reload, and a mark update in which the mark on Preamble is stale
  // because the paragraph now reads Foreword.
  ok({"set", doc, "/body/p[2]", "--prop", "text=Foreword"});
  EXPECT_TRUE(eventually([&] { return stream.has(R"({"action":"reload"})"); }));
  EXPECT_TRUE(eventually([&] { return stream.has(R"("stale":true)"); }));
  EXPECT_THAT(client.Get("/content")->body, HasSubstr(">Foreword</p>"));

  EXPECT_TRUE(data_of({"unwatch", doc, "--json"}).find("stopped")->as_bool());
  const std::optional<int> status = watcher.ended();
  ASSERT_TRUE(status.has_value()) << "the watcher runs after unwatch";
  // Exit status 0 shows that the watcher shut down by itself after unwatch, not through the
  // destructor's SIGKILL.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(watcher_port(doc).has_value());
  stream.stop = true;
  // The thread holds references to stream and port, so it must be joined before they go out of
  // scope.
  reader.join();
}

}  // namespace
}  // namespace tallow::ploverkit
