// The tallowmere executable: the desktop program on GTK and WebKitGTK.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/panic.h"
#include "context/embedded_assets.h"
#include "desktop/run.h"
#include "platform/gtk/gtk_host.h"

namespace {

// An exception that nothing caught ends the process as a panic does: message on standard error,
// exit code 101.
[[noreturn]] void on_terminate() {
  std::exception_ptr error = std::current_exception();
  std::string message = error ? tallow::app::panic_message(error) : std::string("terminate called");
  std::fprintf(stderr, "thread 'main' panicked:\n%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(tallow::desktop::kExitFatal);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(on_terminate);
  tallow::desktop::RunOptions options;
  options.assets = tallow::context::embedded_asset_table();
  options.make_host = [&argc, &argv] { return tallow::platform::make_gtk_host(argc, argv); };
  std::exit(tallow::desktop::run(std::move(options)));
}
