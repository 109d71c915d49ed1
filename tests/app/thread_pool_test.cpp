/*
 * Puts small pools through shutdown, growth and an escaping exception. Promises and shared futures
 * fix the order of the tasks, and the ten-second waits only bound a run that fails.
 */
#include "app/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace tallow::app {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolTest, ShutdownRunsWhatIsQueuedThenRefusesWork) {
  std::atomic<int> ran = 0;
  ThreadPool pool({"test", 1, 1}, nullptr);
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  pool.spawn([opened] { opened.wait(); });
  // These pile up while the gate is shut; `ran` is read straight after shutdown(), so shutdown()
  // may return only once all 50 have run.
  for (int i = 0; i < 50; ++i) pool.spawn([&] { ++ran; });
  gate.set_value();
  pool.shutdown();
  EXPECT_EQ(ran, 50);
  EXPECT_THROW(pool.spawn([] {}), std::logic_error);
}

// Two tasks that need each other finish only if the pool adds a thread for the second.
TEST(ThreadPoolTest, BlockingPoolGrowsWhenEveryThreadIsBusy) {
  ThreadPool pool({"blocking", 0, 4}, nullptr);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::promise<void> second_ran;
  auto first_done = std::make_shared<std::promise<bool>>();
  auto result = first_done->get_future();
  auto seen = second_ran.get_future().share();
  pool.spawn([seen, first_done] {
    first_done->set_value(seen.wait_for(10s) == std::future_status::ready);
  });
  pool.spawn([&second_ran] { second_ran.set_value(); });
  EXPECT_TRUE(result.get());
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(ThreadPoolTest, EscapingExceptionGoesToThePanicHandlerAndTheWorkerLives) {
  std::atomic<int> panics = 0;
  // A plain string that the handler fills on a worker thread, so it is read only after shutdown().
  std::string where;
  ThreadPool pool({"test", 1, 1}, [&](base::SourceLocation at) {
    ++panics;
    where = at.file_name();
  });
  pool.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  pool.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  pool.shutdown();
  EXPECT_EQ(panics, 1);
  // The reported location lies in the pool's own source: the name of this test file does not
  // contain "thread_pool.cpp".
  EXPECT_NE(where.find("thread_pool.cpp"), std::string::npos);
}

}  // namespace
}  // namespace tallow::app
