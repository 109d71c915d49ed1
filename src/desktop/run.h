#pragma once
// The process entry's body: builds the application context on a thread of its own, makes the
// application and its host, creates the configured windows when the main loop is ready, runs the
// set-up step and serves the interface until the loop ends. Answers the process's exit code.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "context/app_config.h"
#include "context/asset_table.h"
#include "desktop/startup.h"
#include "platform/host.h"

namespace tallow::desktop {

// What the running program is made of, handed to hooks (tests, measurements).
struct Runtime {
  app::App& app;
  platform::Host& host;
  const context::ApplicationContext& context;
};

struct RunOptions {
  context::AssetTableRecord assets;
  // Makes the host; a throw (or nullptr) is a failure to build the application.
  std::function<std::shared_ptr<platform::Host>()> make_host;
  // Registers every command; by default all of the program's.
  std::function<void(app::CommandRegistry&)> register_commands;
  StartupSteps steps = default_startup_steps();
  // Runs on the main thread after a successful set-up.
  std::function<void(Runtime&)> after_setup;
  // May change an IPC request of a page before it is routed (the test host); called on the thread
  // that received it.
  std::function<void(platform::IpcMessage&)> rewrite_ipc;
  // Sees every IPC request with the reply it got (tests, measurements); called where the reply is
  // sent, on whichever thread that is.
  std::function<void(const platform::IpcMessage&, const app::Reply&)> observe_ipc;
  // Sees every event the core emits, besides the interface (tests); called on the emitting thread.
  std::function<void(std::string_view event, const std::string& json_payload)> observe_events;
  // Runs on the main thread once the main loop has ended, before the application shuts down.
  std::function<void(Runtime&)> before_shutdown;
  // Receives the log records of the run-event handler; none by default.
  LogSink log;
  app::AppOptions app_options;
};

// The context, built on a new thread with an 8 MiB stack that is joined at once. Throws
// ContextThreadError when the thread cannot be made, ContextBuildError when building failed.
struct ContextThreadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ContextBuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
context::ApplicationContext build_context_on_large_stack(context::AssetTableRecord assets);

inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;

int run(RunOptions options);

}  // namespace tallow::desktop
