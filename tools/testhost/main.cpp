// tallowmere-testhost: the core's commands over HTTP, for tests only.
//
//   tallowmere-testhost [--gtk] [--port N] [--update-key KEY] [--install-target PATH]
//
// N = 0, the default, picks a free port. KEY (Base64 of an Ed25519 public key) is the key an
// update package must be signed with, in place of the one built into the program; PATH is the
// executable an installed update starts again, in place of this one, and its folder receives the
// package. With neither, updates install as the program's do.
//
// Listens on 127.0.0.1 only and prints one line, "listening http://127.0.0.1:PORT token TOKEN".
// Every request must carry "Authorization: Bearer TOKEN" (else 401). TOKEN is 32 random hex
// digits, or the value of TALLOWMERE_TESTHOST_TOKEN when that is set.
//
//   POST /invoke/<command>   body: the JSON arguments object (Content-Type
//                            application/octet-stream: a raw bytes payload instead)
//                            -> 200 {"ok":true,"value":...} or {"ok":false,"error":"..."}
//   GET /events              server-sent events of everything the core emits
//   POST /drop/<kind>        kind enter, over, drop or leave; body: the payload a window's file
//                            drop carries ({paths, position {x, y}}): sent to /events as the
//                            window's drop event of that kind, so tests can drop files on the
//                            interface, which no real drag can do in a headless browser
//   POST /faults/commit-steps body: {STEP: "fail" | "exit", ...}, the faults of a data table
//                            commit and its recovery from now on, in place of any earlier ones
//                            ({} for none). STEP names a step boundary of the commit or the
//                            recovery ("commit:written", "recovery:restore", …): "fail" makes
//                            every pass there fail, "exit" ends the host there with SIGKILL, as
//                            a killed core ends; -> {"ok":true,"value":null}
//   POST /desktop-shell/calls -> {"ok":true,"value":[{"method","target"}...]}: what the recording
//                            desktop shell was asked so far, in order ("open" for a file opened
//                            in its program, "show_folder", "reveal_file", "start", "print");
//                            with --gtk, where the shell is the real one, an error
//   /api/ai/<path>           the AI gateway, as the window's app scheme serves it (a request without
//                            the token is answered 403 there, as a foreign frame's is); a stream
//                            is relayed piece by piece, and a page that goes away ends the
//                            vendor request
//   GET /tabs/events         server-sent events of the fake tabs, for a test that plays their
//                            pages: "tab-view" {label, url, pageScript, bridgeScript} when a tab's
//                            web view is added or sent to an address, "tab-closed" {label}, and
//                            "tab-script" {label, world ("page" or "bridge"), script} for every
//                            script the core evaluates in a tab (fake host only)
//   POST /tabs/<label>/invoke/<command>
//                            a command as the bridge of the tab's web view `label` sends it: only
//                            the page scripts' result commands and browser_key_event, each
//                            result for the tab of that web view, as the window's router decides
//   POST /tabs/<label>/report body {kind, url, title}: what the played page reports, as its web
//                            view would: kind "navigation" (answers whether it may go on),
//                            "started", "finished" or "title"
//   GET /asset/<path>        a stored file by its percent-encoded absolute path, as the window's
//                            asset scheme serves it (inside the active profile's workspaces
//                            folder only, else 403 "forbidden: " + path); the token goes in the
//                            query parameter "token", since a page's image and media requests
//                            cannot carry a header (else 401)
//   GET /<path>              the embedded interface, from the asset table the window uses (no
//                            token: the page's own requests cannot carry one; the page reaches
//                            the commands over the HTTP transport, which does)
//
// Requests go from the connection thread straight to the dispatcher, as the window's do:
// synchronous commands run one at a time on the command thread, asynchronous ones on the async
// runtime, blocking ones on the blocking pool, and the page scripts' answers at once on the
// connection thread. The platform parts are the recording fakes: tab web views keep what they
// are given and answer only through a test that plays their pages over /tabs, the desktop shell
// and clipboard record, and an exit the core asks
// for ends the host with that status; the process table shows only what the host's caller
// started. SIGINT or SIGTERM shut it down cleanly. SIGUSR1 makes a task on the
// async runtime fail with an exception, a real panic whose report reaches /events: the tests' way
// to see an event without a command that exists only for them.
//
// With --gtk the program's own GTK host runs instead of the fakes, on the display DISPLAY names:
// its main window with the embedded interface, and browser tabs as real web views of that window.
// The routes and commands are the same; every event goes to the window as well as to /events, and
// the listening line comes once the main window exists. SIGINT and SIGTERM end it; SIGUSR1 is not
// the host's in this mode. The window follows the profile a client switched to: a client's switch
// is made after the window's interface has made its own start-up switch, and answers once that
// interface has started again on the client's profile; each switch of the window is one line on
// standard error, "tallowmere-testhost: the window's profile is KEY".
// Without a display it writes one line to standard error and ends with status 1.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "ai_gateway/gateway.h"
#include "ai_gateway/vendor_keys.h"
#include "app/app.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/ids.h"
#include "browser/tabs_state.h"
#include "commands/ai/register.h"
#include "commands/all/register_all.h"
#include "commands/browser/register.h"
#include "commands/search/register.h"
#include "context/app_config.h"
#include "context/asset_table.h"
#include "context/capability.h"
#include "context/embedded_assets.h"
#include "data_table/extraction_commit.h"
#include "db/profile_state.h"
#include "event_stream.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/fake/fake_desktop_shell.h"
#include "platform/fake/fake_file_clipboard.h"
#include "platform/fake/fake_web_host.h"
#include "platform/host.h"
#include "platform/linux/proc_process_table.h"
#include "platform/script_message.h"
#include "platform/system/app_exit.h"
#include "profiles/boot_reads.h"
#include "profiles/storage_setup.h"
#include "updates/installer_launch.h"
#ifdef TM_TESTHOST_GTK
#include <glib-unix.h>

#include "desktop/run.h"
#include "platform/gtk/gtk_host.h"
#endif

namespace tallow::testhost {
namespace {

std::string make_token() {
  if (const char* fixed = std::getenv("TALLOWMERE_TESTHOST_TOKEN");
      fixed != nullptr && *fixed != '\0') {
    return fixed;
  }
  std::array<std::uint8_t, 16> bytes{};
  base::os_random_source().fill(bytes);
  return base::to_hex(bytes);
}

// Compares in constant time, so the answer's timing tells nothing of the secret.
bool same_secret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

bool authorized(const httplib::Request& req, const std::string& expected) {
  return same_secret(req.get_header_value("Authorization"), expected);
}

bool is_bytes_payload(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type == "application/octet-stream";
}

// The interface's files are served to anyone on the loopback address; commands and events are not.
bool is_asset_request(const httplib::Request& req) {
  return (req.method == "GET" || req.method == "HEAD") && req.path != "/events" &&
         !req.path.starts_with("/invoke/") && !req.path.starts_with("/tabs/");
}

void write_reply(httplib::Response& res, const app::Reply& reply) {
  std::string body = reply.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  body += reply.json;
  body += '}';
  // Debian's library compresses a plain "application/json" body with Brotli at its slowest level
  // whenever the client accepts it, as browsers do: seconds for a large tree. With the charset
  // named the type is not one it compresses, and loopback gains nothing from compression.
  res.set_content(body, "application/json; charset=utf-8");
}

enum class HostKind { Fake, Gtk };

struct Options {
  int port = 0;
  HostKind host = HostKind::Fake;
  std::optional<updates::InstallTarget> install;
};

Options parse_args(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) throw std::invalid_argument("bad port");
      options.port = static_cast<int>(port);
    } else if (a == "--gtk") {
      options.host = HostKind::Gtk;
    } else if ((a == "--update-key" || a == "--install-target") && i + 1 < argc) {
      // Whichever is not given stays as the program has it.
      if (!options.install) {
        options.install = updates::InstallTarget{updates::built_in_update_public_key(), {}};
      }
      if (a == "--update-key") {
        options.install->public_key = argv[++i];
      } else {
        options.install->executable = argv[++i];
      }
    } else {
      throw std::invalid_argument("unknown argument");
    }
  }
  return options;
}

// The server's listen loop, and the one way to end it. The listening line goes out once the port
// is bound, before the loop runs, and the HTTP library's stop ends only a running loop: a signal or
// exit that came in between was lost and the host ran on for good. A stop waits for the loop.
class ListenLoop {
 public:
  explicit ListenLoop(httplib::Server& server) : server_(server) {}

  // Returns once stopped, after every connection thread has ended (or when listening failed).
  // TALLOWMERE_TESTHOST_LOOP_DELAY_MS holds the loop back that long, for the tests of that moment.
  void run() {
    if (const char* delay = std::getenv("TALLOWMERE_TESTHOST_LOOP_DELAY_MS")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(delay, nullptr, 10)));
    }
    server_.listen_after_bind();
    over_ = true;
  }
  // From any thread, once or more.
  void stop() {
    while (!server_.is_running() && !over_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
  }

 private:
  httplib::Server& server_;
  std::atomic<bool> over_ = false;
};

// The exit the core asks for: the server stops and run() answers the code, as closing the window
// ends the program.
class ServerExit final : public platform::AppExit {
 public:
  explicit ServerExit(ListenLoop& loop) : loop_(loop) {}
  void request_exit(int code) override {
    code_ = code;
    loop_.stop();
  }
  int code() const noexcept { return code_; }

 private:
  ListenLoop& loop_;
  std::atomic<int> code_ = 0;
};

// The machine's process table cut to what the host's caller (the test) started: ending office
// programs by name would otherwise end the LibreOffice of every other test running beside it.
class CallerProcessTable final : public platform::ProcessTable {
 public:
  std::vector<platform::RunningProcess> list() override {
    std::vector<platform::RunningProcess> all = real_->list();
    std::set<int> below{static_cast<int>(::getppid())};
    // Parents can list after their children, so the walk repeats until nothing joins.
    for (bool grew = true; grew;) {
      grew = false;
      for (const platform::RunningProcess& p : all) {
        if (below.count(p.parent_pid) != 0 && below.insert(p.pid).second) grew = true;
      }
    }
    std::vector<platform::RunningProcess> shown;
    for (platform::RunningProcess& p : all) {
      if (below.count(p.pid) != 0) shown.push_back(std::move(p));
    }
    std::lock_guard lock(mutex_);
    listed_ = std::move(below);
    return shown;
  }

  bool kill(int pid) override {
    {
      std::lock_guard lock(mutex_);
      if (listed_.count(pid) == 0) return false;
    }
    return real_->kill(pid);
  }

 private:
  std::shared_ptr<platform::ProcessTable> real_ = platform::make_proc_process_table();
  std::mutex mutex_;
  std::set<int> listed_;
};

// The platform parts the commands take, from the recording fakes: web views that keep what they
// are given (with the main window present), the desktop shell, the file clipboard, and the exit.
// Then the state the browser and search commands keep. Answers the web views.
std::shared_ptr<platform::FakeWebHost> manage_platform_parts(
    app::App& app, std::shared_ptr<platform::AppExit> exit) {
  auto web = std::make_shared<platform::FakeWebHost>();
  web->set_main_window(true);
  app.state().manage<platform::WebHost>(web);
  app.state().manage<platform::DesktopShell>(std::make_shared<platform::FakeDesktopShell>());
  app.state().manage<platform::FileClipboard>(std::make_shared<platform::FakeFileClipboard>());
  app.state().manage<platform::AppExit>(std::move(exit));
  // The real process table, cut to the test's own processes: ending office programs is tested
  // against processes the test starts.
  app.state().manage<platform::ProcessTable>(std::make_shared<CallerProcessTable>());
  commands::browser::manage_browser_state(app);
  commands::search::manage_search_state(app);
  commands::ai::manage_ai_state(app);
  // Nothing is read ahead: get_boot_state answers null and the interface makes its own calls.
  profiles::manage_boot_reads(app);
  return web;
}

void configure_server(httplib::Server& server) {
  // Event streams and commands that wait each hold a connection thread.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_payload_max_length(platform::kMaxRequestBytes);
  // Each reply is one small write: without this, Nagle's algorithm holds it back until the
  // client's delayed acknowledgement, about 40 ms per request on a kept-alive connection.
  server.set_tcp_nodelay(true);
  // A client keeps its one connection (the library's default ends it after five requests).
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  // Only the server's own refusal of a body above the cap has no answer yet: a 413 that a route
  // answered (the gateway's own "request body too large") goes out as it was written.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.status != 413 || !res.body.empty() || res.content_provider_)
          return httplib::Server::HandlerResponse::Unhandled;
        write_reply(res, app::error_reply(platform::request_too_large_text()));
        return httplib::Server::HandlerResponse::Handled;
      }));
}

void require_token(httplib::Server& server, std::string expected_header) {
  server.set_pre_routing_handler(
      [expected = std::move(expected_header)](const httplib::Request& req, httplib::Response& res) {
        if (authorized(req, expected)) return httplib::Server::HandlerResponse::Unhandled;
        if (ai_gateway::is_gateway_path(req.path)) {
          res.status = ai_gateway::kForbiddenStatus;
          res.set_content(ai_gateway::forbidden_body(), "application/json; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (is_asset_request(req)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer");
        return httplib::Server::HandlerResponse::Handled;
      });
}

// Reads a request body into room of its announced size (growing it step by step would hold up to
// three times a large body at once). Nothing when the server refused it (its status says why, and
// the route leaves the answer to the error handler).
std::optional<std::string> read_body(const httplib::Request& req,
                                     const httplib::ContentReader& read) {
  std::string body;
  if (req.has_header("Content-Length")) {
    const std::uint64_t announced = req.get_header_value<std::uint64_t>("Content-Length");
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, platform::kMaxRequestBytes)));
  }
  const bool whole = read([&body](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  });
  if (!whole) return std::nullopt;
  return body;
}

// Reads the body of an /invoke request into its arguments; answers the refusal of a body that is
// not JSON, or none.
std::optional<app::Reply> read_arguments(const httplib::Request& req, std::string body,
                                         app::InvokeRequest& request) {
  if (is_bytes_payload(req)) {
    request.arguments = app::Bytes(body.begin(), body.end());
    return std::nullopt;
  }
  try {
    request.arguments = json::parse(body);
  } catch (const json::DecodeError& e) {
    return app::error_reply(e.text());
  }
  return std::nullopt;
}

// What sees a client's commands: `before` with the command's name before it is dispatched, `after`
// with its reply before the reply is sent; either may be empty.
struct InvokeHooks {
  std::function<void(const std::string&)> before;
  std::function<void(const app::InvokeRequest&, const app::Reply&)> after;
};

void route_invoke(httplib::Server& server, app::App& app, const InvokeHooks& hooks) {
  // The body is read by the route into room of its size: the library's own reading copies a large
  // body over and over as it grows (seconds for the 100 MiB imports).
  server.Post(R"(/invoke/(.*))", [&app, hooks](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& read) {
    app::InvokeRequest request;
    request.command = req.matches[1].str();
    std::optional<std::string> body = read_body(req, read);
    if (!body) return;
    if (std::optional<app::Reply> refusal = read_arguments(req, std::move(*body), request)) {
      write_reply(res, *refusal);
      return;
    }
    request.source = app::Source{"main", "main", true};
    auto answered = std::make_shared<std::promise<app::Reply>>();
    auto reply = answered->get_future();
    request.reply = [answered](app::Reply r) { answered->set_value(std::move(r)); };
    if (hooks.before) hooks.before(request.command);
    std::optional<app::InvokeRequest> seen;
    if (hooks.after) {
      seen.emplace();
      seen->command = request.command;
      seen->arguments = request.arguments;
    }
    app.dispatcher().invoke(std::move(request));
    const app::Reply answer = reply.get();
    if (seen) hooks.after(*seen, answer);
    write_reply(res, answer);
  });
}

std::string_view drop_event_of(std::string_view kind) {
  return kind == "enter"  ? platform::kDragEnterEvent
         : kind == "over" ? platform::kDragOverEvent
         : kind == "drop" ? platform::kDragDropEvent
                          : platform::kDragLeaveEvent;
}

// Drops go where the core's events go: /events, and the window when there is one.
void route_drops(httplib::Server& server, app::App& app) {
  server.Post(R"(/drop/(enter|over|drop|leave))",
              [&app](const httplib::Request& req, httplib::Response& res) {
                std::string payload = "null";
                if (!req.body.empty()) {
                  try {
                    payload = json::write(json::parse(req.body));
                  } catch (const json::DecodeError& e) {
                    write_reply(res, app::error_reply(e.text()));
                    return;
                  }
                }
                app.emit(drop_event_of(req.matches[1].str()), std::move(payload));
                write_reply(res, app::success_reply("null"));
              });
}

// Faults at the commit's step boundaries, so a test can leave a commit unfinished, or its
// restore failing, the way a dying process or a failing disk does.
void route_commit_faults(httplib::Server& server) {
  server.Post("/faults/commit-steps", [](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> faults;
    try {
      faults = json::from_text<std::map<std::string, std::string>>(req.body);
    } catch (const json::DecodeError& e) {
      write_reply(res, app::error_reply(e.text()));
      return;
    }
    for (const auto& [step, fault] : faults) {
      if (fault != "fail" && fault != "exit") {
        write_reply(res, app::error_reply("unknown fault: " + fault));
        return;
      }
    }
    data_table::set_commit_step_hook_for_testing(
        faults.empty() ? data_table::CommitStepHook{} : [faults](std::string_view step) {
          const auto at = faults.find(std::string(step));
          if (at == faults.end()) return;
          if (at->second == "exit") ::kill(::getpid(), SIGKILL);
          throw Error("injected fault at " + at->first);
        });
    write_reply(res, app::success_reply("null"));
  });
}

// What the recording desktop shell was asked, so tests can see a file opened in its program.
void route_shell_calls(httplib::Server& server, app::App& app) {
  server.Post("/desktop-shell/calls", [&app](const httplib::Request&, httplib::Response& res) {
    const auto* shell = dynamic_cast<const platform::FakeDesktopShell*>(app.state().try_get<platform::DesktopShell>());
    if (shell == nullptr) {
      write_reply(res, app::error_reply("the desktop shell is not the recording one"));
      return;
    }
    json::Array calls;
    for (const platform::FakeDesktopShell::Call& c : shell->calls()) {
      json::Object call;
      call.set("method", c.method);
      call.set("target", c.target);
      calls.push_back(json::Value(std::move(call)));
    }
    write_reply(res, app::success_reply(json::write(json::Value(std::move(calls)))));
  });
}

void route_events(httplib::Server& server, EventStream& events, const char* path = "/events") {
  server.Get(path, [&events](const httplib::Request&, httplib::Response& res) {
    auto client = events.subscribe();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](std::size_t, httplib::DataSink& sink) {
          // Wakes now and then so a stopping server can end the stream.
          auto chunk = EventStream::take(*client, std::chrono::milliseconds(200));
          if (!chunk) {
            sink.done();
            return true;
          }
          return chunk->empty() || sink.write(chunk->data(), chunk->size());
        },
        [&events, client](bool) { events.unsubscribe(client); });
  });
}

// The gateway's answer passed from its thread to the connection's: the head once, then the
// pieces in order. The connection side marks it gone when the page went away.
class GatewayPipe final : public ai_gateway::GatewayOutput {
 public:
  void begin(int status, std::string_view content_type) override {
    std::lock_guard lock(mutex_);
    status_ = status;
    type_ = content_type;
    changed_.notify_all();
  }
  bool write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    // Only the first piece after a take wakes the connection; later ones join it in the buffer.
    const bool wake = pending_.empty();
    pending_.append(bytes);
    if (wake) changed_.notify_all();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void mark_gone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  // Waits for the head (or the end); answers status and type, status 500 when none came.
  std::pair<int, std::string> wait_head() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return status_ != 0 || closed_; });
    return {status_ == 0 ? 500 : status_, type_};
  }
  enum class Took { Piece, Quiet, End };
  // What has been written since the last take, waiting up to `wait`: Piece with all of it in
  // `piece` (one socket write for all), Quiet when none came in time, End at the end. The two
  // buffers trade places, so neither side allocates once they have grown.
  Took take(std::string& piece, std::chrono::milliseconds wait) {
    piece.clear();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !pending_.empty() || closed_; });
    if (!pending_.empty()) {
      piece.swap(pending_);
      return Took::Piece;
    }
    return closed_ ? Took::End : Took::Quiet;
  }
  // Everything written, once the gateway has ended.
  std::string drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
    std::string all;
    all.swap(pending_);
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 0;
  std::string type_;
  std::string pending_;  // written and not yet taken, in order
  bool closed_ = false;
  bool gone_ = false;
};

// One gateway request on a thread of its own, so the connection thread can notice the page
// going away while the vendor is still silent.
struct GatewayRun {
  GatewayPipe pipe;
  net::CancelFlag cancel;
  std::thread worker;
  // The response may be dropped without its releaser running (a server that stops).
  ~GatewayRun() { stop(); }
  void stop() {
    pipe.mark_gone();
    cancel.cancel();
    if (worker.joinable()) worker.join();
  }
};

void serve_gateway_route(app::App& app, const httplib::Request& req, httplib::Response& res,
                         std::string body) {
  auto run = std::make_shared<GatewayRun>();
  run->worker = std::thread(
      [run_ptr = run.get(), &app, method = req.method, path = req.path, body = std::move(body)]() mutable {
        ai_gateway::GatewayRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.body_owner = &body;
        request.stored_key = [&app](std::string_view id, std::string_view type,
                                    std::string_view base_url) {
          return ai_gateway::active_profile_key(app.state(), id, type, base_url);
        };
        request.cancel = &run_ptr->cancel;
        ai_gateway::serve_gateway(request, run_ptr->pipe);
        run_ptr->pipe.close();
      });
  auto [status, type] = run->pipe.wait_head();
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  if (!type.starts_with("text/event-stream")) {
    res.set_content(run->pipe.drain(), type.empty() ? "application/json" : type);
    run->stop();
    return;
  }
  res.set_chunked_content_provider(
      type,
      [run, quiet = std::chrono::milliseconds(0), piece = std::string()](
          std::size_t, httplib::DataSink& sink) mutable {
        constexpr std::chrono::milliseconds kWait(50);
        const GatewayPipe::Took took = run->pipe.take(piece, kWait);
        if (took == GatewayPipe::Took::End) {
          sink.done();
          return true;
        }
        // While the vendor is silent a comment line now and then finds out whether the page
        // is still there: a write to a closed connection fails.
        if (took == GatewayPipe::Took::Quiet) {
          quiet += kWait;
          if (quiet < std::chrono::milliseconds(500)) return true;
          piece = ":\n\n";
        }
        quiet = std::chrono::milliseconds(0);
        if (sink.write(piece.data(), piece.size())) return true;
        run->stop();
        return false;
      },
      [run](bool) { run->stop(); });
}

void route_gateway(httplib::Server& server, app::App& app) {
  // The body is read by the route itself, so the gateway can let it go once it has parsed it.
  const auto with_body = [&app](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
    std::optional<std::string> body = read_body(req, read);
    if (!body) return;
    serve_gateway_route(app, req, res, std::move(*body));
  };
  const auto without_body = [&app](const httplib::Request& req, httplib::Response& res) {
    serve_gateway_route(app, req, res, req.body);
  };
  const char* pattern = R"(/api/ai/.*)";
  server.Post(pattern, with_body);
  server.Put(pattern, with_body);
  server.Patch(pattern, with_body);
  server.Delete(pattern, with_body);
  server.Get(pattern, without_body);
}

void route_assets(httplib::Server& server, const context::AssetHandle& assets) {
  server.Get(R"(/.*)", [&assets](const httplib::Request& req, httplib::Response& res) {
    context::AssetResponse answer = context::serve_app_request(assets, req.path);
    res.status = answer.status;
    res.set_header("Cache-Control", "no-store");
    // A body set whole is Brotli-compressed by the library at its slowest level for every browser
    // request (seconds for the larger scripts); a provider of known length is sent as it is, which
    // is all loopback needs.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(
        body->size(), answer.content_type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        });
  });
}

constexpr std::string_view kStoredFilePrefix = "/asset/";

// Streams the file at `path` (already admitted); 404 when it is no readable regular file.
void send_stored_file(const std::string& path, httplib::Response& res) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (ec || !std::filesystem::is_regular_file(path, ec) || !*file) {
    res.status = 404;
    res.set_content("not found: " + path, "text/plain; charset=utf-8");
    return;
  }
  std::string head(512, '\0');
  file->read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file->gcount()));
  file->clear();
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Cache-Control", "no-store");
  res.set_content_provider(
      static_cast<std::size_t>(size), context::content_type_for(path, head),
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::array<char, 64 * 1024> chunk{};
        file->seekg(static_cast<std::streamoff>(offset));
        const std::size_t want = std::min(length, chunk.size());
        file->read(chunk.data(), static_cast<std::streamsize>(want));
        const auto got = file->gcount();
        if (got <= 0) return false;
        return sink.write(chunk.data(), static_cast<std::size_t>(got));
      });
}

void route_stored_files(httplib::Server& server, app::App& app, const std::string& token) {
  auto admit = context::stored_file_asset_scope(context::asset_protocol_config(),
                                                db::active_profile_dir_source(app));
  const std::string pattern = std::string(kStoredFilePrefix) + "(.*)";
  server.Get(pattern, [admit, token](const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(req.get_param_value("token"), token)) {
      res.status = 401;
      return;
    }
    // The library has percent-decoded the path already.
    const std::string path = req.path.substr(kStoredFilePrefix.size());
    if (!admit(path)) {
      res.status = 403;
      res.set_content("forbidden: " + path, "text/plain; charset=utf-8");
      return;
    }
    send_stored_file(path, res);
  });
}

// The port bound on 127.0.0.1 (`wanted`, or a free one for 0), or none.
std::optional<int> bind_loopback(httplib::Server& server, int wanted) {
  if (wanted == 0) {
    const int port = server.bind_to_any_port("127.0.0.1");
    return port < 0 ? std::nullopt : std::optional<int>(port);
  }
  return server.bind_to_port("127.0.0.1", wanted) ? std::optional<int>(wanted) : std::nullopt;
}

// Signals reach one thread through a pipe: the libraries linked in may start threads before main
// that leave every signal unblocked, so a sigwait alone could lose one to the default action.
// Our threads block them; the signal thread unblocks them for itself and reads what the handler
// wrote. A 0 byte asks it to end.
int signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

const sigset_t& host_signals() {
  static const sigset_t signals = [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
  }();
  return signals;
}

// Installs the handler and blocks the signals in this thread and the ones it starts.
void block_signals() {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no signal pipe");
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaction(sig, &action, nullptr);
  pthread_sigmask(SIG_BLOCK, &host_signals(), nullptr);
}

// SIGINT and SIGTERM call `stop` (unless stopping has begun); SIGUSR1 makes a task on the async
// runtime panic.
void take_signals(app::App& app, const std::function<void()>& stop, std::atomic<bool>& stopping) {
  pthread_sigmask(SIG_UNBLOCK, &host_signals(), nullptr);
  for (;;) {
    unsigned char sig = 0;
    const ssize_t n = read(signal_pipe[0], &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || sig == 0) return;
    if (sig == SIGUSR1 && !stopping) {
      app.async_runtime().spawn([] { throw std::runtime_error("panic requested with SIGUSR1"); });
      continue;
    }
    if (sig == SIGUSR1) continue;
    if (!stopping.exchange(true)) stop();
    return;
  }
}

// --- the fake tabs' pages, played by a test ---

// What a tab's bridge script sends: the page scripts' answers and the bridged keys.
constexpr std::string_view kTabCommands[] = {
    "browser_action_result",     "browser_text_result", "browser_snapshot_result",
    "browser_screenshot_result", "browser_wait_result", "browser_key_event",
};

// Sends every change of the fake tabs to the stream of GET /tabs/events.
void stream_tabs(platform::FakeWebHost& web, EventStream& tab_events) {
  web.set_on_view_change([&web, &tab_events](const std::string& label) {
    json::Object o;
    o.set("label", json::Value(label));
    const std::optional<platform::FakeWebHost::View> view = web.view(label);
    if (!view) {
      tab_events.emit("tab-closed", json::write(json::Value(std::move(o))));
      return;
    }
    o.set("url", json::Value(view->url));
    o.set("pageScript", json::Value(view->spec.page_script));
    o.set("bridgeScript", json::Value(view->spec.bridge_script));
    tab_events.emit("tab-view", json::write(json::Value(std::move(o))));
  });
  web.set_on_evaluate([&tab_events](const platform::FakeWebHost::Script& script) {
    json::Object o;
    o.set("label", json::Value(script.label));
    o.set("world", json::Value(script.world == platform::ScriptWorld::Page ? "page" : "bridge"));
    o.set("script", json::Value(script.script));
    tab_events.emit("tab-script", json::write(json::Value(std::move(o))));
  });
}

// A command from the bridge of the tab web view `label`: refused unless a tab's bridge sends it,
// and a result goes to the tab of that web view whatever the page names.
app::Reply invoke_as_tab(app::App& app, const std::string& label, const std::string& command,
                         const std::string& body) {
  if (std::find(std::begin(kTabCommands), std::end(kTabCommands), command) ==
      std::end(kTabCommands))
    return app::error_reply(context::not_allowed_text(command));
  app::InvokeRequest request;
  request.command = command;
  try {
    request.arguments = json::parse(body.empty() ? std::string("{}") : body);
  } catch (const json::DecodeError& e) {
    return app::error_reply(e.text());
  }
  auto* args = std::get_if<json::Value>(&request.arguments);
  if (args == nullptr || !args->is_object())
    return app::error_reply(context::not_allowed_text(command));
  if (command != "browser_key_event") {
    std::optional<std::string> tab;
    try {
      if (auto* tabs = app.state().try_get<browser::BrowserTabsState>())
        tab = browser::registered_tab(*tabs, label);
    } catch (const app::PoisonError&) {}
    if (!tab) return app::error_reply(context::not_allowed_text(command));
    args->edit_object().set("tabId", json::Value(*tab));
  }
  request.source = app::Source{"main", label, false};
  auto answered = std::make_shared<std::promise<app::Reply>>();
  auto reply = answered->get_future();
  request.reply = [answered](app::Reply r) { answered->set_value(std::move(r)); };
  app.dispatcher().invoke(std::move(request));
  return reply.get();
}

// What the played page reports, as the tab's web view reports it to its handlers.
app::Reply report_as_tab(platform::FakeWebHost& web, const std::string& label,
                         const std::string& body) {
  json::Value report;
  try {
    report = json::parse(body);
  } catch (const json::DecodeError& e) {
    return app::error_reply(e.text());
  }
  const auto text = [&report](std::string_view key) {
    const json::Value* v = report.is_object() ? report.find(key) : nullptr;
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  const std::string kind = text("kind");
  if (kind == "navigation")
    return app::success_reply(web.navigate_as_page(label, text("url")) ? "true" : "false");
  if (kind == "started" || kind == "finished") {
    web.report_load(label, text("url"), kind == "finished");
  } else if (kind == "title") {
    web.report_title(label, text("title"));
  } else {
    return app::error_reply("unknown report: " + kind);
  }
  return app::success_reply("null");
}

void route_tabs(httplib::Server& server, app::App& app, platform::FakeWebHost& web,
                EventStream& tab_events) {
  route_events(server, tab_events, "/tabs/events");
  server.Post(R"(/tabs/([^/]+)/invoke/([a-z_]+))", [&app](const httplib::Request& req,
                                                          httplib::Response& res) {
    write_reply(res, invoke_as_tab(app, req.matches[1].str(), req.matches[2].str(), req.body));
  });
  server.Post(R"(/tabs/([^/]+)/report)",
              [&web](const httplib::Request& req, httplib::Response& res) {
                write_reply(res, report_as_tab(web, req.matches[1].str(), req.body));
              });
}

void route_all(httplib::Server& server, app::App& app, EventStream& events,
               const context::AssetHandle& assets, const std::string& token,
               const InvokeHooks& invoke_hooks = {}) {
  configure_server(server);
  require_token(server, "Bearer " + token);
  route_invoke(server, app, invoke_hooks);
  route_drops(server, app);
  route_shell_calls(server, app);
  route_commit_faults(server);
  route_events(server, events);
  route_gateway(server, app);
  route_stored_files(server, app, token);
  route_assets(server, assets);
}

// Binds and prints the listening line; answers false (after a line on standard error) when the
// port cannot be had.
bool listen_line(httplib::Server& server, int wanted, const std::string& token) {
  const std::optional<int> port = bind_loopback(server, wanted);
  if (!port) {
    std::fprintf(stderr, "tallowmere-testhost: cannot listen on 127.0.0.1:%d\n", wanted);
    return false;
  }
  std::printf("listening http://127.0.0.1:%d token %s\n", *port, token.c_str());
  std::fflush(stdout);
  return true;
}

// Ends the signal thread, unless a signal ended it already.
void end_signal_thread(std::thread& signal_thread, std::atomic<bool>& stopping) {
  if (!stopping.exchange(true)) {
    const unsigned char end = 0;
    [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &end, 1);
  }
  signal_thread.join();
}

int run_fake(const Options& options) {
  block_signals();
  const std::string token = make_token();

  EventStream events;  // outlives the app, which sends to it until it is shut down
  EventStream tab_events;  // likewise, for the fake tabs
  app::App app;
  app.set_event_sink(events);
  commands::register_all_commands(app.commands());
  httplib::Server server;
  ListenLoop loop(server);
  auto exit = std::make_shared<ServerExit>(loop);
  try {
    // The data root follows XDG_DATA_HOME, as the program's does.
    profiles::setup_storage_state(app.state());
  } catch (const Error& e) {
    std::fprintf(stderr, "tallowmere-testhost: storage set-up failed: %s\n", e.what());
    return 1;
  }
  const std::shared_ptr<platform::FakeWebHost> web = manage_platform_parts(app, exit);
  stream_tabs(*web, tab_events);
  if (options.install) {
    app.state().manage(std::make_shared<updates::InstallTarget>(*options.install));
  }

  const context::AssetHandle assets(context::embedded_asset_table());
  // Before the interface's files, which answer every other GET.
  route_tabs(server, app, *web, tab_events);
  route_all(server, app, events, assets, token);
  if (!listen_line(server, options.port, token)) return 1;

  std::atomic<bool> stopping = false;
  std::thread signal_thread([&] {
    take_signals(
        app, [&loop] { loop.stop(); }, stopping);
  });
  loop.run();
  end_signal_thread(signal_thread, stopping);
  events.close();
  tab_events.close();
  app.shutdown();
  return exit->code();
}

#ifdef TM_TESTHOST_GTK
// The profile key a switch_data_profile call's arguments name, when they name one.
std::optional<std::string> switched_key(const json::Value* args) {
  const json::Value* req = args != nullptr ? args->find("req") : nullptr;
  const json::Value* key = req != nullptr ? req->find("profileKey") : nullptr;
  if (key == nullptr || !key->is_string()) return std::nullopt;
  return std::string(key->as_string());
}

// With --gtk the host's own window runs the interface, which activates a profile of its own as it
// starts. So that this never overrides a client's profile, a client's switch (or unload) is made
// only after the window's start-up switch, and answers once the window follows it: the window's
// interface starts again, its own switch made to the client's profile. Every switch of the window
// is announced on standard error ("tallowmere-testhost: the window's profile is KEY").
class WindowProfile {
 public:
  // Time allowed to the window's interface for a switch: its start-up under load included, within
  // a client's 30 s wait for its reply.
  static constexpr std::chrono::seconds kFollowLimit{20};

  // A request of the window's interface, before it is routed.
  void rewrite(platform::IpcMessage& m) {
    if (!is_window_switch(m)) return;
    std::lock_guard lock(mutex_);
    webview_ = m.webview;
    if (!client_key_) return;
    json::Object req;
    req.set("profileKey", *client_key_);
    json::Object args;
    args.set("req", json::Value(std::move(req)));
    m.arguments = json::write(json::Value(std::move(args)));
  }
  // The reply to a request of the window's interface.
  void answered(const platform::IpcMessage& m, const app::Reply& reply) {
    if (!is_window_switch(m) || !reply.ok) return;
    std::optional<std::string> key;
    try {
      const json::Value args = json::parse(m.arguments);
      key = switched_key(&args);
    } catch (const json::DecodeError&) {}
    if (!key) return;
    {
      std::lock_guard lock(mutex_);
      window_key_ = key;
    }
    changed_.notify_all();
    std::fprintf(stderr, "tallowmere-testhost: the window's profile is %s\n", key->c_str());
    std::fflush(stderr);
  }

  // Whether the window's interface made its start-up switch within the limit; a window that never
  // does (its interface failed to start) delays a client's switch by the limit only.
  bool wait_started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kFollowLimit, [&] { return window_key_.has_value(); });
  }

  // After a client's successful switch: starts the window's interface again when it is on another
  // profile, and waits until it has switched to the client's.
  void client_switched(const std::string& key, platform::Host& ui) {
    std::unique_lock lock(mutex_);
    client_key_ = key;
    if (window_key_ == client_key_ || !webview_) return;
    ui.post([&ui, label = *webview_] { ui.reload(label); });
    changed_.wait_for(lock, kFollowLimit, [&] { return window_key_ == client_key_; });
  }
  void client_unloaded() {
    std::lock_guard lock(mutex_);
    client_key_.reset();
  }

 private:
  static bool is_window_switch(const platform::IpcMessage& m) {
    return m.command == "switch_data_profile" && m.interface_top_frame;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> client_key_;
  std::optional<std::string> window_key_;  // after the window's last successful switch
  std::optional<std::string> webview_;     // the window's interface
};

// The program's own start-up on the GTK host; the server starts once the main window exists and
// stops when the main loop has ended, before the application goes away.
int run_gtk(const Options& options) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "tallowmere-testhost: --gtk needs a display (DISPLAY is not set)\n");
    return 1;
  }
  const std::string token = make_token();
  std::shared_ptr<platform::Host> host;
  try {
    static int argc = 1;
    static char name[] = "tallowmere-testhost";
    static char* args[] = {name, nullptr};
    static char** argv = args;
    host = platform::make_gtk_host(argc, argv);
  } catch (const Error& e) {
    std::fprintf(stderr, "tallowmere-testhost: cannot open the display: %s\n", e.what());
    return 1;
  }

  EventStream events;
  httplib::Server server;
  ListenLoop loop(server);
  std::thread server_thread;
  WindowProfile window_profile;
  desktop::RunOptions o;
  o.assets = context::embedded_asset_table();
  o.make_host = [host] { return host; };
  // The window follows a client's profile through its own switch_data_profile calls, so its
  // interface makes them instead of taking the start-up profile read ahead.
  o.steps.begin_boot_reads = {};
  o.rewrite_ipc = [&window_profile](platform::IpcMessage& m) { window_profile.rewrite(m); };
  o.observe_ipc = [&window_profile](const platform::IpcMessage& m, const app::Reply& reply) {
    window_profile.answered(m, reply);
  };
  o.observe_events = [&events](std::string_view event, const std::string& payload) {
    events.emit(event, payload);
  };
  o.after_setup = [&](desktop::Runtime& rt) {
    const auto follow = [&window_profile, &ui = rt.host](const app::InvokeRequest& request,
                                                         const app::Reply& reply) {
      if (!reply.ok) return;
      if (request.command == "unload_data_profile") window_profile.client_unloaded();
      if (request.command != "switch_data_profile") return;
      const std::optional<std::string> key =
          switched_key(std::get_if<json::Value>(&request.arguments));
      if (key) window_profile.client_switched(*key, ui);
    };
    const auto after_window_start = [&window_profile](const std::string& command) {
      if (command == "switch_data_profile" || command == "unload_data_profile") {
        window_profile.wait_started();
      }
    };
    if (options.install) {
      rt.app.state().manage(std::make_shared<updates::InstallTarget>(*options.install));
    }
    route_all(server, rt.app, events, *rt.context.assets, token, {after_window_start, follow});
    if (!listen_line(server, options.port, token)) {
      rt.host.quit(1);
      return;
    }
    server_thread = std::thread([&loop] { loop.run(); });
    // WebKit's threads take signals of their own (its engine uses SIGUSR1), so the main loop
    // takes SIGINT and SIGTERM here; there is no SIGUSR1 panic in this mode.
    for (int sig : {SIGINT, SIGTERM}) {
      g_unix_signal_add(
          sig,
          [](gpointer host) {
            static_cast<platform::Host*>(host)->quit(0);
            return G_SOURCE_REMOVE;
          },
          &rt.host);
    }
  };
  o.before_shutdown = [&](desktop::Runtime&) {
    if (server_thread.joinable()) {
      loop.stop();
      server_thread.join();
    }
    events.close();
  };
  return desktop::run(std::move(o));
}
#endif

int run(const Options& options) {
  if (options.host == HostKind::Fake) return run_fake(options);
#ifdef TM_TESTHOST_GTK
  return run_gtk(options);
#else
  std::fprintf(stderr, "tallowmere-testhost: built without the GTK host\n");
  return 1;
#endif
}

}  // namespace
}  // namespace tallow::testhost

int main(int argc, char** argv) {
  tallow::testhost::Options options;
  try {
    options = tallow::testhost::parse_args(argc, argv);
  } catch (const std::exception&) {
    std::fprintf(stderr,
                 "usage: tallowmere-testhost [--gtk] [--port N] [--update-key KEY] "
                 "[--install-target PATH]\n");
    return 2;
  }
  return tallow::testhost::run(options);
}
