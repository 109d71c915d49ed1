#pragma once
// The whole program on the GTK host with real WebKitGTK views (run it under Xvfb): its interface
// page reports every browser event it hears, and a thread of the caller drives the tab commands
// against fixture pages served on 127.0.0.1. Shared by the display tests and the browser
// benchmarks; failures of the harness itself go to the `fail` callback given at construction.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/fs.h"
#include "commands/all/register_all.h"
#include "context/asset_fixture.h"
#include "desktop/run.h"
#include "json/codec.h"
#include "json/reader.h"
#include "platform/gtk/gtk_host.h"
#include "platform/web/web_host.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"

namespace tallow::testing {

struct BrowserEvent {
  std::string name;
  json::Value payload;
};

struct BrowserAnswer {
  bool ok = false;
  std::string json;
  json::Value value() const { return json::parse(json); }
  std::string text() const { return value().as_string(); }
};

class BrowserProgram {
 public:
  using Fail = std::function<void(const std::string&)>;

  explicit BrowserProgram(Fail fail)
      : fail_(std::move(fail)), data_(base::TempDir::create("browser-program-")) {
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    setenv("HOME", data_.path().c_str(), 1);  // where a download would land
    assets_.add("/index.html", kInterface);
    // One request per connection: the views' idle connections would hold the server's stop.
    server_.server().set_keep_alive_max_count(1);
  }

  LoopbackHttp& server() { return server_; }
  const std::filesystem::path& home() const { return data_.path(); }

  // Runs the program; `body` runs on a thread of the caller once the interface listens. Answers
  // the program's exit code.
  int run(std::function<void(BrowserProgram&)> body) {
    using namespace std::chrono_literals;
    desktop::RunOptions o;
    o.assets = assets_.record();
    o.make_host = [] {
      static int argc = 1;
      static char name[] = "tallowmere";
      static char* args[] = {name, nullptr};
      static char** argv = args;
      return std::shared_ptr<platform::Host>(
          platform::make_gtk_host(argc, argv, {.console_to_stdout = true}));
    };
    o.register_commands = [this](app::CommandRegistry& r) {
      commands::register_all_commands(r);
      r.add_sync(
          "test_event",
          [this](const std::string& name, const std::string& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back(BrowserEvent{name, json::parse(payload)});
            changed_.notify_all();
          },
          app::arg<std::string>("name"), app::arg<std::string>("payload"));
      r.add_sync("test_ready", [this] {
        std::lock_guard lock(mutex_);
        ready_ = true;
        changed_.notify_all();
      });
    };
    o.after_setup = [this, body](desktop::Runtime& rt) {
      app_ = &rt.app;
      web_ = dynamic_cast<platform::WebHost*>(&rt.host);
      driver_ = std::thread([this, body, host = &rt.host] {
        {
          std::unique_lock lock(mutex_);
          changed_.wait_for(lock, 60s, [this] { return ready_; });
        }
        if (ready_)
          body(*this);
        else
          fail_("the interface never listened");
        host->quit(0);
      });
    };
    const int code = desktop::run(std::move(o));
    if (driver_.joinable()) driver_.join();
    return code;
  }

  BrowserAnswer call(const std::string& command, const std::string& args) {
    auto promise = std::make_shared<std::promise<BrowserAnswer>>();
    auto future = promise->get_future();
    app::InvokeRequest request;
    request.command = command;
    request.arguments = json::parse(args);
    request.source = app::Source{"main", "main", true};
    request.reply = app::Responder([promise](app::Reply r) { promise->set_value({r.ok, r.json}); });
    app_->dispatcher().invoke(std::move(request));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return {false, "\"no reply\""};
    return future.get();
  }

  // A command that must succeed.
  BrowserAnswer must(const std::string& command, const std::string& args) {
    BrowserAnswer a = call(command, args);
    if (!a.ok) fail_(command + " " + args + ": " + a.json);
    return a;
  }

  // Waits for an event of that name whose payload passes `match`; answers it.
  std::optional<BrowserEvent> wait_event(
      const std::string& name, const std::function<bool(const json::Value&)>& match,
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    std::optional<BrowserEvent> found;
    changed_.wait_for(lock, limit, [&] {
      for (const BrowserEvent& e : events_) {
        if (e.name == name && match(e.payload)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<BrowserEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void forget_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  platform::WebHost& web() { return *web_; }

  // Opens tab `id` on the fixture page `path` at (0, 0), 800 by 600, and waits for it to load.
  bool open(const std::string& id, const std::string& path) {
    const std::string url = server_.url(path);
    must("browser_create", R"({"tabId":")" + id + R"(","url":")" + url +
                               R"(","x":0,"y":0,"width":800,"height":600})");
    if (loaded(id, url)) return true;
    fail_("tab " + id + " never loaded " + url);
    return false;
  }

  bool loaded(const std::string& id, const std::string& url) {
    return wait_event("browser-page-load",
                      [&](const json::Value& p) {
                        return p.find("tab_id")->as_string() == id &&
                               p.find("url")->as_string() == url &&
                               p.find("event")->as_string() == "finished";
                      })
        .has_value();
  }

  // Evaluates `script` in the tab's page world.
  void eval(const std::string& id, const std::string& script) {
    std::string args = R"({"tabId":")" + id + R"(","script":)";
    json::encode(script, args);
    must("browser_eval", args + "}");
  }

  std::string storage_get(const std::string& id, const std::string& key) {
    const BrowserAnswer a = must(
        "browser_storage",
        R"({"tabId":")" + id + R"(","storageType":"local","action":"get","key":")" + key + R"("})");
    const json::Value v = json::parse(a.text());
    const json::Value* value = v.find("value");
    return value == nullptr || value->is_null() ? "<null>" : value->as_string();
  }

 private:
  // The interface page: listens to every browser event and hands each to test_event.
  static constexpr const char* kInterface = R"HTML(<!doctype html><html><body><script type="module">
  const ipc = window.__TALLOW_IPC__;
  const names = ['browser-navigate', 'browser-page-load', 'browser-title-changed',
                 'browser-download-requested', 'browser-key-event', 'menu-overlay-action'];
  for (const name of names) {
    const handler = ipc.transformCallback((record) => {
      ipc.invoke('test_event', { name, payload: JSON.stringify(record.payload) });
    });
    await ipc.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler });
  }
  await ipc.invoke('test_ready');
</script></body></html>)HTML";

  Fail fail_;
  base::TempDir data_;
  AssetFixture assets_;
  ScopedEnv allow_{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  LoopbackHttp server_;
  app::App* app_ = nullptr;
  platform::WebHost* web_ = nullptr;
  std::thread driver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BrowserEvent> events_;
  bool ready_ = false;
};

// A UTF-8 fixture page with that title and body (no body margin).
inline std::string fixture_html(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body style=\"margin:0\">" + body + "</body></html>";
}

inline void serve_page(LoopbackHttp& s, const std::string& path, const std::string& content) {
  s.server().Get(path, [content](const httplib::Request&, httplib::Response& res) {
    res.set_content(content, "text/html; charset=utf-8");
  });
}

}  // namespace tallow::testing
