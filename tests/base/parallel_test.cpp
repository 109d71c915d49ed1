#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tallow::base {
namespace {

using namespace std::chrono_literals;

// Every index runs exactly once, on no more threads than asked for (none asked: the caller's).
TEST(RunInParallel, RunsEveryIndexOnce) {
  struct Case {
    std::size_t count, threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{10, 0}, Case{5000, 1}, Case{5000, 4}}) {
    SCOPED_TRACE(testing::Message() << c.count << " over " << c.threads);
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    run_in_parallel(c.count, c.threads, [&](std::size_t i) {
      ++runs[i];
      const std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(seen.size(), std::max<std::size_t>(c.threads, 1));
  }
}

// A failure stops the work that has not started and reaches the caller after every thread is
// done.
TEST(RunInParallel, RethrowsTheFirstFailureAndStops) {
  std::atomic<std::size_t> ran{0};
  std::atomic<int> running{0};
  std::atomic<bool> thrown{false};
  EXPECT_THROW(run_in_parallel(100000, 4,
                               [&](std::size_t i) {
                                 ++running;
                                 ++ran;
                                 if (i == 10) {
                                   thrown = true;
                                   --running;
                                   throw std::runtime_error("piece 10");
                                 }
                                 // Pieces after the failure are slow, so that the others cannot
                                 // drain the whole range while the failing thread is descheduled
                                 // between its throw and the stop.
                                 if (thrown) std::this_thread::sleep_for(1ms);
                                 --running;
                               }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0) << "returned while a piece was still running";
  EXPECT_LT(ran.load(), 100000u);
}

}  // namespace
}  // namespace tallow::base
