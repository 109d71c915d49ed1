// tallowmere-testhost: the core's commands over HTTP, for tests only.
//
//   tallowmere-testhost [--port N]        (N = 0, the default, picks a free port)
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
//   /api/ai/<path>           the AI gateway, as the window's app scheme serves it (a request without
//                            the token is answered 403 there, as a foreign frame's is); a stream
//                            is relayed piece by piece, and a page that goes away ends the
//                            vendor request
//   GET /<path>              the embedded interface, from the asset table the window uses (no
//                            token: the page's own requests cannot carry one; the page reaches
//                            the commands over the HTTP transport, which does)
//
// Requests go from the connection thread straight to the dispatcher, as the window's do:
// synchronous commands run one at a time on the command thread, asynchronous ones on the async
// runtime. The platform parts are the recording fakes: tab web views keep what they are given and
// never answer, the desktop shell and clipboard record, and an exit the core asks for ends the
// host with that status. SIGINT or SIGTERM shut it down cleanly. SIGUSR1 makes a task on the
// async runtime fail with an exception, a real panic whose report reaches /events: the tests' way
// to see an event without a command that exists only for them.
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "ai_gateway/gateway.h"
#include "ai_gateway/vendor_keys.h"
#include "app/app.h"
#include "base/hash.h"
#include "base/ids.h"
#include "commands/all/register_all.h"
#include "commands/ai/register.h"
#include "commands/browser/register.h"
#include "commands/profile/storage_setup.h"
#include "commands/search/register.h"
#include "context/asset_table.h"
#include "context/embedded_assets.h"
#include "platform/linux/proc_process_table.h"
#include "event_stream.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/fake/fake_desktop_shell.h"
#include "platform/fake/fake_file_clipboard.h"
#include "platform/fake/fake_web_host.h"
#include "platform/host.h"
#include "platform/script_message.h"
#include "platform/system/app_exit.h"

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

bool authorized(const httplib::Request& req, const std::string& expected) {
  const std::string given = req.get_header_value("Authorization");
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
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
         !req.path.starts_with("/invoke/");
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

struct Options {
  int port = 0;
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
    } else {
      throw std::invalid_argument("unknown argument");
    }
  }
  return options;
}

// The exit the core asks for: the server stops and run() answers the code, as closing the window
// ends the program.
class ServerExit final : public platform::AppExit {
 public:
  explicit ServerExit(httplib::Server& server) : server_(server) {}
  void request_exit(int code) override {
    code_ = code;
    server_.stop();
  }
  int code() const noexcept { return code_; }

 private:
  httplib::Server& server_;
  std::atomic<int> code_ = 0;
};

// The platform parts the commands take, from the recording fakes: web views that keep what they
// are given and never answer (with the main window present), the desktop shell, the file
// clipboard, and the exit. Then the state the browser and search commands keep.
void manage_platform_parts(app::App& app, std::shared_ptr<platform::AppExit> exit) {
  auto web = std::make_shared<platform::FakeWebHost>();
  web->set_main_window(true);
  app.state().manage<platform::WebHost>(std::move(web));
  app.state().manage<platform::DesktopShell>(std::make_shared<platform::FakeDesktopShell>());
  app.state().manage<platform::FileClipboard>(std::make_shared<platform::FakeFileClipboard>());
  app.state().manage<platform::AppExit>(std::move(exit));
  // The real process table: ending office programs is tested against processes the test starts.
  app.state().manage<platform::ProcessTable>(platform::make_proc_process_table());
  commands::browser::manage_browser_state(app);
  commands::search::manage_search_state(app);
  commands::ai::manage_ai_state(app);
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
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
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

// Reads the body of an /invoke request into its arguments; answers the refusal of a body that is
// not JSON, or none.
std::optional<app::Reply> read_arguments(const httplib::Request& req, app::InvokeRequest& request) {
  if (is_bytes_payload(req)) {
    request.arguments = app::Bytes(req.body.begin(), req.body.end());
    return std::nullopt;
  }
  try {
    request.arguments = json::parse(req.body);
  } catch (const json::DecodeError& e) {
    return app::error_reply(e.text());
  }
  return std::nullopt;
}

void route_invoke(httplib::Server& server, app::App& app) {
  server.Post(R"(/invoke/(.*))", [&app](const httplib::Request& req, httplib::Response& res) {
    app::InvokeRequest request;
    request.command = req.matches[1].str();
    if (std::optional<app::Reply> refusal = read_arguments(req, request)) {
      write_reply(res, *refusal);
      return;
    }
    request.source = app::Source{"main", "main", true};
    auto answered = std::make_shared<std::promise<app::Reply>>();
    auto reply = answered->get_future();
    request.reply = [answered](app::Reply r) { answered->set_value(std::move(r)); };
    app.dispatcher().invoke(std::move(request));
    write_reply(res, reply.get());
  });
}

std::string_view drop_event_of(std::string_view kind) {
  return kind == "enter"  ? platform::kDragEnterEvent
         : kind == "over" ? platform::kDragOverEvent
         : kind == "drop" ? platform::kDragDropEvent
                          : platform::kDragLeaveEvent;
}

void route_drops(httplib::Server& server, EventStream& events) {
  server.Post(R"(/drop/(enter|over|drop|leave))",
              [&events](const httplib::Request& req, httplib::Response& res) {
                std::string payload = "null";
                if (!req.body.empty()) {
                  try {
                    payload = json::write(json::parse(req.body));
                  } catch (const json::DecodeError& e) {
                    write_reply(res, app::error_reply(e.text()));
                    return;
                  }
                }
                events.emit(drop_event_of(req.matches[1].str()), std::move(payload));
                write_reply(res, app::success_reply("null"));
              });
}

void route_events(httplib::Server& server, EventStream& events) {
  server.Get("/events", [&events](const httplib::Request&, httplib::Response& res) {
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
    pieces_.emplace_back(bytes);
    changed_.notify_all();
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
  // What has been written since the last take, waiting up to `wait`: the pieces joined (one
  // socket write for all of them), "" when none came in time, none at the end.
  std::optional<std::string> take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !pieces_.empty() || closed_; });
    if (!pieces_.empty()) {
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      for (const std::string& more : pieces_) piece += more;
      pieces_.clear();
      return piece;
    }
    if (closed_) return std::nullopt;
    return std::string();
  }
  // Everything written, once the gateway has ended.
  std::string drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
    std::string all;
    for (auto& p : pieces_) all += p;
    pieces_.clear();
    return all;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 0;
  std::string type_;
  std::deque<std::string> pieces_;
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

void route_gateway(httplib::Server& server, app::App& app) {
  const auto handler = [&app](const httplib::Request& req, httplib::Response& res) {
    auto run = std::make_shared<GatewayRun>();
    run->worker = std::thread([run_ptr = run.get(), &app, method = req.method, path = req.path,
                               body = req.body] {
      ai_gateway::GatewayRequest request;
      request.method = method;
      request.path = path;
      request.body = body;
      request.stored_key = [&app](std::string_view id) {
        return ai_gateway::active_profile_key(app.state(), id);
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
        [run, quiet = std::chrono::milliseconds(0)](std::size_t, httplib::DataSink& sink) mutable {
          constexpr std::chrono::milliseconds kWait(50);
          std::optional<std::string> piece = run->pipe.take(kWait);
          if (!piece) {
            sink.done();
            return true;
          }
          // While the vendor is silent a comment line now and then finds out whether the page
          // is still there: a write to a closed connection fails.
          if (piece->empty()) {
            quiet += kWait;
            if (quiet < std::chrono::milliseconds(500)) return true;
            piece = ":\n\n";
          }
          quiet = std::chrono::milliseconds(0);
          if (sink.write(piece->data(), piece->size())) return true;
          run->stop();
          return false;
        },
        [run](bool) { run->stop(); });
  };
  for (const char* pattern : {R"(/api/ai/.*)"}) {
    server.Post(pattern, handler);
    server.Get(pattern, handler);
    server.Put(pattern, handler);
    server.Delete(pattern, handler);
    server.Patch(pattern, handler);
  }
}

void route_assets(httplib::Server& server, const context::AssetHandle& assets) {
  server.Get(R"(/.*)", [&assets](const httplib::Request& req, httplib::Response& res) {
    context::AssetResponse answer = context::serve_app_request(assets, req.path);
    res.status = answer.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(answer.body), answer.content_type);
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

// Signals are taken by one thread with sigwait; every thread started after this blocks them.
sigset_t block_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// SIGINT and SIGTERM stop the server; SIGUSR1 makes a task on the async runtime panic.
void take_signals(const sigset_t& signals, app::App& app, httplib::Server& server,
                  std::atomic<bool>& stopping) {
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGUSR1 && !stopping) {
      app.async_runtime().spawn([] { throw std::runtime_error("panic requested with SIGUSR1"); });
      continue;
    }
    if (sig == SIGUSR1) continue;
    stopping = true;
    server.stop();
    return;
  }
}

int run(const Options& options) {
  const sigset_t signals = block_signals();
  const std::string token = make_token();

  EventStream events;  // outlives the app, which sends to it until it is shut down
  app::App app;
  app.set_event_sink(events);
  commands::register_all_commands(app.commands());
  httplib::Server server;
  auto exit = std::make_shared<ServerExit>(server);
  try {
    // The data root follows XDG_DATA_HOME, as the program's does.
    commands::profile::setup_storage_state(app.state());
  } catch (const Error& e) {
    std::fprintf(stderr, "tallowmere-testhost: storage set-up failed: %s\n", e.what());
    return 1;
  }
  manage_platform_parts(app, exit);

  const context::AssetHandle assets(context::embedded_asset_table());
  configure_server(server);
  require_token(server, "Bearer " + token);
  route_invoke(server, app);
  route_drops(server, events);
  route_events(server, events);
  route_gateway(server, app);
  route_assets(server, assets);

  const std::optional<int> port = bind_loopback(server, options.port);
  if (!port) {
    std::fprintf(stderr, "tallowmere-testhost: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  std::printf("listening http://127.0.0.1:%d token %s\n", *port, token.c_str());
  std::fflush(stdout);

  std::atomic<bool> stopping = false;
  std::thread signal_thread([&] { take_signals(signals, app, server, stopping); });
  server.listen_after_bind();  // returns once stopped, after every connection thread has ended
  if (!stopping.exchange(true)) pthread_kill(signal_thread.native_handle(), SIGTERM);
  signal_thread.join();
  events.close();
  app.shutdown();
  return exit->code();
}

}  // namespace
}  // namespace tallow::testhost

int main(int argc, char** argv) {
  tallow::testhost::Options options;
  try {
    options = tallow::testhost::parse_args(argc, argv);
  } catch (const std::exception&) {
    std::fprintf(stderr, "usage: tallowmere-testhost [--port N]\n");
    return 2;
  }
  return tallow::testhost::run(options);
}
