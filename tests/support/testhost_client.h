#pragma once
// Starts the real tallowmere-testhost (the build's own, see build_paths.h) and drives it
// over HTTP, as the interface and black-box tests reach the core. Every host runs with an
// XDG_DATA_HOME of its own, so no test touches the data root of the user running the tests.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/fs.h"
#include "support/build_paths.h"

extern char** environ;

namespace tallow::testing {

// Which platform parts the host runs on: the recording fakes, or (--gtk) the program's GTK host.
enum class TesthostPlatform { Fake, Gtk };

struct TesthostOptions {
  // TALLOWMERE_TESTHOST_TOKEN for the host; empty leaves it unset (a random token).
  std::string token = {};
  // The host's XDG_DATA_HOME; empty: a private temporary folder, removed with the host.
  std::filesystem::path xdg_data_home = {};
  // The program to start; empty: the build's own (testhost_bin()).
  std::string binary = {};
  // Whether the host's standard error is read by the test (wait_stderr) instead of passed on.
  bool capture_stderr = false;
  TesthostPlatform platform = TesthostPlatform::Fake;
  // Variables removed from the host's environment (as "DISPLAY").
  std::vector<std::string> unset_env = {};
};

// How many times `part` stands in `text`, counting runs that do not overlap.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// Polls `holds` every few milliseconds until it is true or `limit` has passed; answers whether it
// became true. For what a test can only see from outside, such as the host's open files.
inline bool wait_until(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Testhost {
 public:
  explicit Testhost(TesthostOptions options = {}) {
    if (options.xdg_data_home.empty()) {
      own_data_home_.emplace(base::TempDir::create("testhost-xdg-"));
      options.xdg_data_home = own_data_home_->path();
    }
    xdg_data_home_ = options.xdg_data_home;

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("TALLOWMERE_TESTHOST_TOKEN=") || entry.starts_with("XDG_DATA_HOME="))
        continue;
      bool unset = false;
      for (const std::string& name : options.unset_env)
        unset = unset || entry.starts_with(name + "=");
      if (unset) continue;
      env.emplace_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + xdg_data_home_.string());
    if (!options.token.empty()) env.push_back("TALLOWMERE_TESTHOST_TOKEN=" + options.token);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    int errs[2] = {-1, -1};
    if (options.capture_stderr && pipe(errs) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (options.capture_stderr) {
      posix_spawn_file_actions_adddup2(&actions, errs[1], STDERR_FILENO);
      posix_spawn_file_actions_addclose(&actions, errs[0]);
    }
    std::string bin = options.binary.empty() ? testhost_bin().string() : options.binary;
    std::string port_flag = "--port", port = "0", gtk_flag = "--gtk";
    std::vector<char*> argv = {bin.data(), port_flag.data(), port.data()};
    if (options.platform == TesthostPlatform::Gtk) argv.push_back(gtk_flag.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (options.capture_stderr) close(errs[1]);
    if (rc != 0) {
      close(fds[0]);
      if (options.capture_stderr) close(errs[0]);
      pid_ = -1;
      throw std::runtime_error("posix_spawn failed");
    }
    if (options.capture_stderr) {
      // Drained all along, so the host never blocks on a full pipe.
      stderr_thread_ = std::thread([this, fd = errs[0]] {
        char chunk[4096];
        for (;;) {
          const ssize_t n = read(fd, chunk, sizeof chunk);
          if (n < 0 && errno == EINTR) continue;
          std::lock_guard lock(stderr_mutex_);
          if (n <= 0) {
            stderr_closed_ = true;
            stderr_changed_.notify_all();
            break;
          }
          stderr_text_.append(chunk, static_cast<std::size_t>(n));
          stderr_changed_.notify_all();
        }
        close(fd);
      });
    }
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
    if (stderr_thread_.joinable()) stderr_thread_.join();
    if (out_ != nullptr) std::fclose(out_);
  }
  Testhost(const Testhost&) = delete;
  Testhost& operator=(const Testhost&) = delete;

  // SIGTERM, then the exit status.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // SIGTERM, then the exit status if the host ends within `limit`; otherwise SIGKILL and none.
  std::optional<int> stop_within(std::chrono::milliseconds limit) {
    kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (!ended) return std::nullopt;
    return status;
  }
  void signal(int sig) const { kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // The processor time all of the host's threads have used so far (user and system).
  std::chrono::milliseconds cpu_time() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the parenthesised command name: state is the 3rd, utime the 14th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
      if (n == 14) utime = std::stoull(field);
      if (n == 15) stime = std::stoull(field);
    }
    return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
  }
  // Whether the host has `path` open.
  bool has_open(const std::filesystem::path& path) const {
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec) == path) return true;
    }
    return false;
  }

  // With capture_stderr: whether `text` appeared `times` times on the host's standard error,
  // waiting for it until it does, the host closes the stream, or 60 s passed.
  bool wait_stderr(std::string_view text, std::size_t times = 1) {
    std::unique_lock lock(stderr_mutex_);
    const auto seen = [&] { return occurrences(stderr_text_, text) >= times; };
    return stderr_changed_.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return seen() || stderr_closed_; }) &&
           seen();
  }
  // With capture_stderr: what the host wrote to standard error so far.
  std::string stderr_text() {
    std::lock_guard lock(stderr_mutex_);
    return stderr_text_;
  }

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& xdg_data_home() const { return xdg_data_home_; }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token_}}; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(30));
    c.set_tcp_nodelay(true);
    return c;
  }

  // The reply body of POST /invoke/<command>: {"ok":true,"value":...} or
  // {"ok":false,"error":"..."}; "no answer" when the request itself failed.
  std::string invoke(const std::string& command, const std::string& args = "{}") const {
    auto res = client().Post(("/invoke/" + command).c_str(), auth(), args, "application/json");
    return res ? res->body : "no answer";
  }

 private:
  std::optional<base::TempDir> own_data_home_;
  std::filesystem::path xdg_data_home_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string first_line_;
  int port_ = 0;
  std::string token_;
  std::thread stderr_thread_;
  std::mutex stderr_mutex_;
  std::condition_variable stderr_changed_;
  std::string stderr_text_;
  bool stderr_closed_ = false;
};

// Collects one client's event stream (GET /events) on a thread of its own, until `wanted` events
// came (the first one by default) or the host closes the stream.
class EventReader {
 public:
  explicit EventReader(const Testhost& host, std::size_t wanted = 1)
      : cli_(host.client()), wanted_(wanted) {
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
            return count_events() < wanted_;
          });
      std::lock_guard lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    });
  }
  ~EventReader() { thread_.join(); }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The HTTP status of the stream, once its headers came (0 when none came within 10 s).
  int wait_connected() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return status_ != 0 || finished_; });
    return status_;
  }
  // The stream's text once `wanted` events came (what came within 10 s).
  std::string wait_events() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return count_events() >= wanted_ || finished_; });
    return text_;
  }
  // The stream's text once it holds `text` (what came within `limit`).
  std::string wait_text(std::string_view text,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit,
                      [&] { return text_.find(text) != std::string::npos || finished_; });
    return text_;
  }
  // The stream's text up to its first event (what came within 10 s).
  std::string wait_event() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return text_.find("\n\n") != std::string::npos || finished_; });
    return text_;
  }

 private:
  // Events end with a blank line.
  std::size_t count_events() const {
    std::size_t n = 0;
    for (std::size_t at = text_.find("\n\n"); at != std::string::npos;
         at = text_.find("\n\n", at + 2)) {
      ++n;
    }
    return n;
  }

  httplib::Client cli_;
  std::size_t wanted_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 0;
  bool finished_ = false;
  std::string text_;
};

}  // namespace tallow::testing
