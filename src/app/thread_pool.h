#pragma once
// A pool of worker threads. The async runtime is a fixed pool (all threads started at once); the
// blocking pool starts empty and adds a thread whenever work arrives and every thread is busy, up
// to its maximum, so long-running work does not hold up short work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/boundary.h"
#include "app/task.h"

namespace tallow::app {

// Names the calling thread (cut to the system's 15 bytes) for debuggers and panic messages.
void set_thread_name(std::string_view name) noexcept;

class ThreadPool {
 public:
  struct Options {
    std::string name;             // thread names are "{name}-{n}" (cut to the system's 15 bytes)
    std::size_t min_threads = 0;  // started at construction
    std::size_t max_threads = 1;  // at least 1 and at least min_threads
  };

  ThreadPool(Options options, PanicHandler on_panic);
  ~ThreadPool();  // shutdown()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`. Throws std::logic_error once shutdown() has begun.
  void spawn(Task task);
  // Queues `task`; false once shutdown() has begun (the task is then destroyed unrun).
  bool try_spawn(Task task);

  // Refuses new work, lets the workers finish every queued task, then joins them. Safe to call
  // more than once; must not be called from one of the pool's own threads.
  void shutdown();

  std::size_t thread_count() const;

  // When shutdown() began, for work that bounds what it still does once the program is quitting;
  // none before.
  std::optional<std::chrono::steady_clock::time_point> shutdown_began() const;

 private:
  void start_thread_locked();
  void worker_loop();

  const Options options_;
  const PanicHandler on_panic_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point stopping_since_{};
};

// Workers for a machine: one per hardware thread, at least 2.
std::size_t default_async_threads() noexcept;

}  // namespace tallow::app
