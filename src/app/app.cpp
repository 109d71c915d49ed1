/*
 * Ties the command thread, both pools and spawned threads to one panic handler, forwards events to
 * the sink, and stops the pools in dependency order.
 */
#include "app/app.h"

#include <algorithm>

namespace tallow::app {
namespace {

std::size_t async_threads(const AppOptions& options) {
  return options.async_threads == 0 ? default_async_threads() : options.async_threads;
}

}  // namespace

// Members initialise in declaration order, so panic_ and on_panic_ must stay declared before the
// pools that receive the handler.
App::App(AppOptions options)
    : panic_(slot_, std::move(options.previous_panic_hook)),
      on_panic_([this](base::SourceLocation where) { panic_.report_current_exception(where); }),
      blocking_({"tm-blocking", 0, std::max<std::size_t>(1, options.blocking_threads)},
                panic_handler()),
      async_({"tm-async", async_threads(options), async_threads(options)}, panic_handler()),
      command_thread_({"tm-command", 1, 1}, panic_handler()) {}

App::~App() { shutdown(); }

void App::emit(std::string_view event, std::string json_payload) const {
  if (EventSink* sink = slot_.get()) sink->emit(event, std::move(json_payload));
}

std::thread App::spawn_thread(std::string name, Task entry) {
  // The copied handler still points at this App, so the thread must be joined before the App is
  // destroyed.
  return std::thread(
      [name = std::move(name), entry = std::move(entry), on_panic = on_panic_]() mutable {
        set_thread_name(name);
        run_entry(entry, on_panic);
      });
}

void App::shutdown() {
  // Raised before the pools drain: inline commands have no queue to refuse them and check this
  // flag instead.
  stopping_.store(true, std::memory_order_release);
  command_thread_.shutdown();
  async_.shutdown();
  blocking_.shutdown();
}

}  // namespace tallow::app
