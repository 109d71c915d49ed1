// The program on the real display for the display tests: one run of the whole start-up with the
// GTK host, what the pages report through the test commands, and drivers that act on the window
// from a thread of the test.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_commands.h"
#include "base/fs.h"
#include "base/process.h"
#include "commands/all/register_all.h"
#include "context/embedded_assets.h"
#include "desktop/run.h"
#include "platform/gtk/gtk_host.h"
#include "support/build_paths.h"

namespace tallow::desktop::display {

// Only the bound of a run that has stopped making progress: on a loaded machine a whole scenario
// takes several times what it takes alone, and ctest's own limit (300 s) is above this one.
inline constexpr auto kLimit = std::chrono::seconds(240);
// How long one step (the interface's first command, a page condition, a dialog) may take before it
// counts as never coming; the steps return as soon as their condition holds.
inline constexpr auto kStep = std::chrono::seconds(60);
inline constexpr int kTimedOut = 99;

// What the pages report through the test commands.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> values;  // name -> JSON text
  platform::Host* host = nullptr;

  void put(const std::string& name, const std::string& value) {
    {
      std::lock_guard lock(mutex);
      values[name] = value;
    }
    changed.notify_all();
  }
  std::string get(const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = values.find(name);
    return it == values.end() ? std::string("<missing>") : it->second;
  }
  // The report `name` once it is in; nothing when it does not come within `limit`.
  std::optional<std::string> wait(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return values.contains(name); })) return std::nullopt;
    return values[name];
  }
};

// Runs the program once and answers its exit code; a watchdog ends it after kLimit.
class Scenario {
 public:
  Scenario() : temp_(base::TempDir::create("display-test-")) {
    setenv("XDG_DATA_HOME", temp_.path().c_str(), 1);
    options_.make_host = [] {
      static int argc = 1;
      static char name[] = "display_tests";
      static char* args[] = {name, nullptr};
      static char** argv = args;
      return std::shared_ptr<platform::Host>(
          platform::make_gtk_host(argc, argv, {.console_to_stdout = true}));
    };
    options_.register_commands = [this](app::CommandRegistry& r) {
      app::register_app_commands(r);
      add_report_command(r);
      r.add_sync("test_done", [this] { reports.host->quit(0); });
      // Emits from a worker thread of the async runtime, as core events usually come.
      r.add_async(
          "test_emit",
          [this](const std::string& name) { reports.host->emit(name, R"({"n":1,"text":"事件"})"); },
          app::arg<std::string>("name"));
      r.add_sync("write_file_bytes", [] { return std::string("written"); });
      r.add_sync(
          "browser_action_result",
          [this](const std::string& tab, const std::string& json) {
            reports.put("result.tab", tab);
            reports.put("result.json", json);
            reports.host->quit(0);
          },
          app::arg<std::string>("tabId"), app::arg<std::string>("json"));
    };
  }

  RunOptions& options() { return options_; }
  const std::filesystem::path& data_home() const { return temp_.path(); }

  // "test_report" {name, value}: what a page tells the test.
  void add_report_command(app::CommandRegistry& r) {
    r.add_sync(
        "test_report",
        [this](const std::string& name, const std::string& value) { reports.put(name, value); },
        app::arg<std::string>("name"), app::arg<std::string>("value"));
  }

  // Keeps the host alive after the run, for threads of the test that may still post to it.
  void keep_host() {
    options_.make_host = [this, make = options_.make_host] { return kept_host_ = make(); };
  }

  int run() {
    auto user_hook = options_.after_setup;
    options_.after_setup = [this, user_hook](Runtime& rt) {
      reports.host = &rt.host;
      if (user_hook) user_hook(rt);
      watchdog_ = std::thread([this, host = &rt.host] {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_for(lock, kLimit, [this] { return finished_; })) host->quit(kTimedOut);
      });
    };
    int code = desktop::run(std::move(options_));
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ended_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    return code;
  }

  Reports reports;

 private:
  base::TempDir temp_;
  RunOptions options_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool finished_ = false;
  std::thread watchdog_;
  std::shared_ptr<platform::Host> kept_host_;
};

// The whole X screen as a PNG file; on the main thread. Written beside and renamed into place:
// a test runs under two locales side by side, each leaving the same picture.
inline void save_screen(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot == nullptr) return;
  const std::string part = path + "." + std::to_string(::getpid()) + ".part";
  if (gdk_pixbuf_save(shot, part.c_str(), "png", nullptr, nullptr)) {
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
  }
  g_object_unref(shot);
}

// The program as shipped (the embedded interface, every command, plus test_report) driven from a
// thread of the test: every 100 ms it evaluates `script` in the page, then lets `step` act on
// what the page has reported; `step` answering true ends the driving.
class PageDriver {
 public:
  explicit PageDriver(Scenario& s) : s_(s) {
    s.keep_host();
    s.options().assets = context::embedded_asset_table();
    s.options().register_commands = [&s](app::CommandRegistry& r) {
      commands::register_all_commands(r);
      s.add_report_command(r);
    };
  }
  ~PageDriver() { stop(); }

  void drive(std::string script, std::function<bool(platform::Host&)> step) {
    s_.options().after_setup = [this, script = std::move(script),
                                step = std::move(step)](Runtime& rt) {
      thread_ = std::thread([this, script, step, host = &rt.host] {
        while (running_ && !step(*host)) {
          host->evaluate_script("main", script, platform::ScriptWorld::Page);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    };
  }

  int run() {
    const int code = s_.run();
    stop();
    return code;
  }

 private:
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  Scenario& s_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The web process paints a little after the page has laid out: lets it, then photographs the
// window for whoever looks at the run (and, with `quit`, ends the program).
inline void photograph(platform::Host& host, std::string name, bool quit) {
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  host.post([&host, name = std::move(name), quit] {
    save_screen((tallow::testing::screenshots_dir() / name).string());
    if (quit) host.quit(0);
  });
}

}  // namespace tallow::desktop::display
