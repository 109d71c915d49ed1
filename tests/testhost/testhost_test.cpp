// Starts the real tallowmere-testhost and drives it over HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "json/error.h"
#include "json/reader.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

class Testhost {
 public:
  // `token`: the value of TALLOWMERE_TESTHOST_TOKEN, or empty to leave it unset.
  explicit Testhost(const std::string& token = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("TALLOWMERE_TESTHOST_TOKEN=", 0) != 0) env.emplace_back(*e);
    }
    if (!token.empty()) env.push_back("TALLOWMERE_TESTHOST_TOKEN=" + token);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string bin = TM_TESTHOST_BIN;
    std::string port_flag = "--port", port = "0";
    char* argv[] = {bin.data(), port_flag.data(), port.data(), nullptr};
    const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    out_ = fdopen(fds[0], "r");
    char buf[256] = {};
    if (std::fgets(buf, sizeof buf, out_) != nullptr) first_line_ = buf;
    std::smatch m;
    static const std::regex line(R"(listening http://127\.0\.0\.1:([0-9]+) token (\S+)\n)");
    if (std::regex_match(first_line_, m, line)) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~Testhost() {
    if (pid_ > 0) stop();
    if (out_ != nullptr) std::fclose(out_);
  }

  // SIGTERM, then the exit status.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void signal(int sig) const { kill(pid_, sig); }

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token_}}; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30s);
    return c;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string first_line_;
  int port_ = 0;
  std::string token_;
};

std::string reader_message(std::string_view text) {
  try {
    tallow::json::parse(text);
  } catch (const tallow::json::DecodeError& e) {
    return e.what();
  }
  return "";
}

TEST(TesthostTest, ServesCommandsBehindTheToken) {
  Testhost host;
  EXPECT_THAT(host.first_line(), ::testing::MatchesRegex("listening http://127\\.0\\.0\\.1:[0-9]+ token [0-9a-f]{32}\n"));
  ASSERT_GT(host.port(), 0);
  auto cli = host.client();

  auto no_token = cli.Post("/invoke/get_platform_id", "{}", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);
  std::string wrong = host.token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  auto wrong_token = cli.Post("/invoke/get_platform_id", {{"Authorization", "Bearer " + wrong}}, "{}", "application/json");
  ASSERT_TRUE(wrong_token);
  EXPECT_EQ(wrong_token->status, 401);
  auto events_without_token = cli.Get("/events");
  ASSERT_TRUE(events_without_token);
  EXPECT_EQ(events_without_token->status, 401);

  struct Case {
    const char* path;
    std::string body;
    const char* content_type;
    std::string reply;
  };
  const Case cases[] = {
      {"/invoke/get_platform_id", "{}", "application/json", R"({"ok":true,"value":"desktop-linux-x64"})"},
      {"/invoke/get_platform_id", R"({"ignored":[1,2]})", "application/json",
       R"({"ok":true,"value":"desktop-linux-x64"})"},
      {"/invoke/get_platform_id", "\x01\x02", "application/octet-stream", R"({"ok":true,"value":"desktop-linux-x64"})"},
      {"/invoke/Get_Platform_Id", "{}", "application/json", R"({"ok":false,"error":"Command Get_Platform_Id not found"})"},
      {"/invoke/get_platform_id%20", "{}", "application/json",
       R"({"ok":false,"error":"Command get_platform_id  not found"})"},
      {"/invoke/get_platform_id", "{\"a\":", "application/json",
       R"({"ok":false,"error":")" + reader_message("{\"a\":") + "\"}"},
      {"/invoke/get_platform_id", "", "application/json", R"({"ok":false,"error":")" + reader_message("") + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (" " + c.body));
    auto res = cli.Post(c.path, host.auth(), c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.reply);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
  EXPECT_NE(reader_message("{\"a\":"), "");

  EXPECT_EQ(host.stop(), 0) << "exit status after SIGTERM";
}

// Collects one client's event stream on a thread of its own.
class EventReader {
 public:
  explicit EventReader(const Testhost& host) : cli_(host.client()) {
    thread_ = std::thread([this, headers = host.auth()] {
      cli_.Get(
          "/events", headers,
          [this](const httplib::Response& res) {
            std::lock_guard lock(mutex_);
            status_ = res.status;
            changed_.notify_all();
            return true;
          },
          [this](const char* data, std::size_t size) {
            std::lock_guard lock(mutex_);
            text_.append(data, size);
            changed_.notify_all();
            return text_.find("\n\n") == std::string::npos;  // one event is enough
          });
      std::lock_guard lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    });
  }
  ~EventReader() { thread_.join(); }

  int wait_connected() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return status_ != 0 || finished_; });
    return status_;
  }
  std::string wait_event() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return text_.find("\n\n") != std::string::npos || finished_; });
    return text_;
  }

 private:
  httplib::Client cli_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 0;
  bool finished_ = false;
  std::string text_;
};

TEST(TesthostTest, EventsReachEveryConnectedClient) {
  Testhost host("fixed-token-for-this-test");
  EXPECT_EQ(host.first_line(), "listening http://127.0.0.1:" + std::to_string(host.port()) +
                                   " token fixed-token-for-this-test\n");
  {
    EventReader first(host), second(host);
    ASSERT_EQ(first.wait_connected(), 200);
    ASSERT_EQ(second.wait_connected(), 200);
    host.signal(SIGUSR1);  // a task on the async runtime panics
    for (EventReader* reader : {&first, &second}) {
      const std::string text = reader->wait_event();
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, std::regex("event: tm-rust-panic\ndata: (.*)\n\n"))) << text;
      const auto payload = tallow::json::parse(m[1].str());
      EXPECT_EQ(payload.find("message")->as_string(), "panic requested with SIGUSR1");
      EXPECT_TRUE(payload.find("location")->is_string());
      EXPECT_TRUE(payload.find("backtrace")->is_null());
    }
  }
  // The panic ended a task, not the host.
  auto res = host.client().Post("/invoke/get_platform_id", host.auth(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":true,"value":"desktop-linux-x64"})");
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
