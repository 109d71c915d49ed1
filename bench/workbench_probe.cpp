// Start-up time to the workbench: runs the program as shipped (GTK host, embedded interface, every
// command) in local mode and, once the page has drawn a frame with the workbench in it, prints the
// wall-clock time in nanoseconds since the epoch and ends the program. bench/workbench_startup.sh
// compares it with the time the process was started.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands/all/register_all.h"
#include "context/embedded_assets.h"
#include "desktop/run.h"
#include "platform/gtk/gtk_host.h"

namespace {

// Asks the page, until it answers, to report the first frame drawn with the workbench in it.
constexpr const char* kAskPage = R"JS((() => {
  if (window.__tmAsked || !window.__TALLOW_IPC__) return;
  const w = document.querySelector('[data-testid=workbench]');
  if (!w) return;
  window.__tmAsked = true;
  requestAnimationFrame(() => requestAnimationFrame(() => window.__TALLOW_IPC__.invoke('bench_drawn')));
})())JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace tallow;
  desktop::RunOptions options;
  options.assets = context::embedded_asset_table();
  options.make_host = [&argc, &argv] { return platform::make_gtk_host(argc, argv); };
  platform::Host* host = nullptr;
  std::atomic<bool> done{false};
  options.register_commands = [&](app::CommandRegistry& r) {
    commands::register_all_commands(r);
    r.add_sync("bench_drawn", [&] {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      std::printf("workbench_ns=%lld\n",
                  static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec);
      std::fflush(stdout);
      done = true;
      host->quit(0);
    });
  };
  if (std::getenv("TM_PROBE_TRACE") != nullptr) {
    options.observe_ipc = [](const platform::IpcMessage& m, const app::Reply& r) {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      std::fprintf(stderr, "ipc_ns=%lld %s %s\n",
                   static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec,
                   m.command.c_str(), r.ok ? "ok" : r.json.c_str());
    };
  }
  std::thread asking;
  options.after_setup = [&](desktop::Runtime& rt) {
    host = &rt.host;
    asking = std::thread([&] {
      while (!done) {
        host->evaluate_script("main", kAskPage, platform::ScriptWorld::Page);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  };
  const int code = desktop::run(std::move(options));
  done = true;
  if (asking.joinable()) asking.join();
  return code;
}
