/*
 * Spreads indexed work over the calling thread and some helpers, which all run the same drain loop
 * on a shared atomic counter until the indices run out or a call fails.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tallow::base {

namespace {

// Below this many pieces a thread costs more to start than it saves.
constexpr std::size_t kPiecesPerThread = 64;

}  // namespace

void run_in_parallel(std::size_t count, std::size_t threads,
                     const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex first_mutex;
  const auto drain = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        work(i);
      } catch (...) {
        const std::lock_guard lock(first_mutex);
        if (!first) first = std::current_exception();
        failed = true;
      }
    }
  };
  // With count 200 and 8 threads this is min(7, 3) = 3 helpers; below 64 pieces the caller works
  // alone. Testing for zero keeps threads - 1 from wrapping.
  const std::size_t helpers =
      std::min(threads > 0 ? threads - 1 : 0, count / kPiecesPerThread);
  std::vector<std::thread> started;
  started.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      started.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // the threads already running share the rest
    }
  }
  drain();
  // Joining first makes it safe to read the exception without the mutex and keeps the captured
  // locals alive.
  for (std::thread& t : started) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace tallow::base
