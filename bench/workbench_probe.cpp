// Start-up time to the workbench: runs the program as shipped (GTK host, embedded interface, every
// command) in local mode and, once the page has drawn a frame with the workbench in it, prints the
// wall-clock time in nanoseconds since the epoch and ends the program (with TM_PROBE_MEMORY_AFTER_MS,
// after waiting that long and printing its process tree's memory). bench/workbench_startup.sh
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
#include "tree_memory.h"

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// With TM_PROBE_TRACE set, the core's milestones and the page's own timings go to standard error.
const bool kTrace = std::getenv("TM_PROBE_TRACE") != nullptr;

void trace(const char* what) {
  if (kTrace) std::fprintf(stderr, "core_ns=%lld %s\n", now_ns(), what);
}

// Asks the page, until it answers, to report the first frame drawn with the workbench in it.
constexpr const char* kAskPage = R"JS((() => {
  if (window.__tmAsked || !window.__TALLOW_IPC__) return;
  const w = document.querySelector('[data-testid=workbench]');
  if (!w) return;
  window.__tmAsked = true;
  requestAnimationFrame(() => requestAnimationFrame(() => window.__TALLOW_IPC__.invoke('bench_drawn', {
    origin: performance.timeOrigin,
    entries: performance.getEntries().map((e) => [e.entryType, e.name, e.startTime,
      e.responseEnd ?? e.duration, e.domInteractive ?? 0, e.domContentLoadedEventEnd ?? 0])
  })));
})())JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace tallow;
  trace("main");
  desktop::RunOptions options;
  options.assets = context::embedded_asset_table();
  options.make_host = [&argc, &argv] {
    trace("make_host");
    auto h = platform::make_gtk_host(argc, argv);
    trace("host_made");
    return h;
  };
  platform::Host* host = nullptr;
  std::atomic<bool> done{false};
  options.register_commands = [&](app::CommandRegistry& r) {
    commands::register_all_commands(r);
    r.add_sync("bench_drawn", [&] {
      std::printf("workbench_ns=%lld\n", now_ns());
      std::fflush(stdout);
      done = true;
      const long wait = bench::memory_after_ms();
      if (wait < 0) {
        host->quit(0);
        return;
      }
      std::thread([&host, wait] {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        bench::print_tree_memory();
        host->quit(0);
      }).detach();
    });
  };
  if (kTrace) {
    options.observe_ipc = [](const platform::IpcMessage& m, const app::Reply& r) {
      std::fprintf(stderr, "ipc_ns=%lld %s %s\n", now_ns(), m.command.c_str(),
                   r.ok ? "ok" : r.json.c_str());
      if (m.command == "bench_drawn") std::fprintf(stderr, "page=%s\n", m.arguments.c_str());
    };
  }
  std::thread asking;
  options.after_setup = [&](desktop::Runtime& rt) {
    trace("setup_done");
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
