// Start-up time of the desktop program: runs the program as shipped (GTK host, embedded interface,
// every command) and, when the interface's first IPC request arrives, prints the wall-clock time
// in nanoseconds since the epoch and ends the program. bench/startup.sh compares it with the time
// the process was started.
#include <time.h>

#include <atomic>
#include <cstdio>

#include "context/embedded_assets.h"
#include "desktop/run.h"
#include "platform/gtk/gtk_host.h"

int main(int argc, char** argv) {
  using namespace tallow;
  desktop::RunOptions options;
  options.assets = context::embedded_asset_table();
  options.make_host = [&argc, &argv] { return platform::make_gtk_host(argc, argv); };
  std::atomic<bool> seen{false};
  platform::Host* host = nullptr;
  options.after_setup = [&host](desktop::Runtime& rt) { host = &rt.host; };
  options.observe_ipc = [&](const platform::IpcMessage& m, const app::Reply&) {
    if (seen.exchange(true)) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::printf("first_ipc_ns=%lld command=%s\n",
                static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec,
                m.command.c_str());
    std::fflush(stdout);
    if (host) host->quit(0);
  };
  return desktop::run(std::move(options));
}
