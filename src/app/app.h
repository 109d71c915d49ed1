#pragma once
// The application: its managed state, its commands, the command thread (synchronous commands, one
// at a time, in arrival order), the async runtime and the blocking pool, the application handle
// slot through which events reach the interface, and the panic hook. The host owns one App;
// nothing here is process-wide.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/events.h"
#include "app/panic.h"
#include "app/state.h"
#include "app/task.h"
#include "app/thread_pool.h"

namespace tallow::app {

struct AppOptions {
  std::size_t async_threads = 0;                     // 0: default_async_threads()
  std::size_t blocking_threads = 64;                 // the most the blocking pool grows to
  PanicHook::PreviousHook previous_panic_hook = {};  // empty: write_panic_to_stderr
};

class App {
 public:
  explicit App(AppOptions options = {});
  ~App();  // shutdown()
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppState& state() noexcept { return state_; }
  CommandRegistry& commands() noexcept { return commands_; }
  const CommandRegistry& commands() const noexcept { return commands_; }
  const Dispatcher& dispatcher() const noexcept { return dispatcher_; }
  // One thread: synchronous commands run there, never on the window's main loop.
  ThreadPool& command_thread() noexcept { return command_thread_; }
  ThreadPool& async_runtime() noexcept { return async_; }
  ThreadPool& blocking_pool() noexcept { return blocking_; }
  const PanicHook& panic_hook() const noexcept { return panic_; }
  // Reports the exception being handled through the panic hook (for run_guarded).
  const PanicHandler& panic_handler() const noexcept { return on_panic_; }

  // Fills the application handle slot (the set-up step's first act). The first sink stays; a
  // later call is ignored and answers false. The sink must outlive the App.
  bool set_event_sink(EventSink& sink) noexcept { return slot_.set(sink); }
  // Sends an event to the interface; nothing happens while the slot is empty.
  void emit(std::string_view event, std::string json_payload) const;

  // A plain thread whose escaping exception is reported as a panic. The caller joins it.
  std::thread spawn_thread(std::string name, Task entry);

  // Stops the command thread, then the async runtime (commands may start async tasks), then the
  // blocking pool (async tasks may still hand work to it), each after the work already queued has
  // run. Call it before destroying what tasks use.
  void shutdown();
  // True once shutdown() has begun.
  bool shutting_down() const noexcept { return stopping_.load(std::memory_order_acquire); }

 private:
  AppState state_;
  CommandRegistry commands_;
  EventSlot slot_;
  PanicHook panic_;
  PanicHandler on_panic_;
  Dispatcher dispatcher_{*this};
  std::atomic<bool> stopping_{false};
  ThreadPool blocking_;
  ThreadPool async_;
  ThreadPool command_thread_;
};

}  // namespace tallow::app
