#include "app/guarded.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app.h"

namespace tallow::app {
namespace {

using namespace std::chrono_literals;

TEST(GuardedTest, GuardGivesTheValueAndReleasesOnScopeExit) {
  Guarded<std::string> text("a");
  {
    auto g = text.lock();
    g->append("b");
    *g += "c";
  }
  EXPECT_EQ(*text.lock(), "abc");
  auto g = text.lock();
  g.unlock();
  EXPECT_EQ(*text.lock(), "abc");  // unlock() released it early
}

// An ordinary error answer (tallow::Error) and an exception a body handles itself leave the lock
// usable; only a panic poisons it.
TEST(GuardedTest, OnlyAPanicPoisons) {
  Guarded<int> value(1);
  try {
    auto g = value.lock();
    *g = 2;
    throw Error("workspace name cannot be empty");
  } catch (const Error&) {
    settle_suspect_locks(false);
  }
  EXPECT_FALSE(value.is_poisoned());

  try {
    auto g = value.lock();
    throw std::runtime_error("handled locally");
  } catch (const std::exception&) {}
  EXPECT_EQ(*value.lock(), 2);  // the same thread may lock again before anything is settled
  settle_suspect_locks(false);
  EXPECT_FALSE(value.is_poisoned());

  try {
    auto g = value.lock();
    throw std::runtime_error("index out of range");
  } catch (...) {
    settle_suspect_locks(true);
  }
  EXPECT_TRUE(value.is_poisoned());
  try {
    value.lock();
    FAIL() << "lock() should have thrown";
  } catch (const PoisonError& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
}

// Settling concerns only guards released during unwinding: a guard released normally is never
// suspect, and a lock left before the exception is not poisoned by it.
TEST(GuardedTest, GuardsReleasedNormallyAreNotSuspect) {
  Guarded<int> left_before(0);
  Guarded<int> held(0);
  try {
    { auto g = left_before.lock(); }
    auto g = held.lock();
    throw std::logic_error("bug");
  } catch (...) {
    settle_suspect_locks(true);
  }
  EXPECT_FALSE(left_before.is_poisoned());
  EXPECT_TRUE(held.is_poisoned());
}

TEST(GuardedTest, PanicOnAnotherThreadPoisonsForEveryone) {
  App app({.async_threads = 2});
  Guarded<int> value(0);
  std::thread t = app.spawn_thread("panicker", [&] {
    auto g = value.lock();
    *g = 7;
    throw std::runtime_error("task failed");
  });
  t.join();
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_THROW(value.lock(), PoisonError);

  // The same through a task of the async runtime.
  Guarded<int> other(0);
  std::promise<void> ran;
  app.async_runtime().spawn([&] {
    auto g = other.lock();
    ran.set_value();
    throw std::out_of_range("vector::at");
  });
  ran.get_future().wait();
  app.async_runtime().shutdown();
  EXPECT_THROW(other.lock(), PoisonError);
}

// A poisoned lock answers at once even while another thread holds the mutex, and a caller that was
// already waiting is told once it gets the mutex.
TEST(GuardedTest, PoisonedLockDoesNotBlock) {
  Guarded<int> value(0);
  try {
    auto g = value.lock();
    throw std::runtime_error("boom");
  } catch (...) {}  // suspect on this thread, not settled yet

  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    auto g = value.lock();
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();

  std::atomic<bool> waiter_started = false;
  auto waiter = std::async(std::launch::async, [&] {
    waiter_started = true;
    try {
      value.lock();
      return std::string("locked");
    } catch (const PoisonError& e) {
      return std::string(e.what());
    }
  });
  while (!waiter_started) std::this_thread::yield();

  settle_suspect_locks(true);
  EXPECT_THROW(value.lock(), PoisonError);  // the holder still has the mutex
  release.set_value();
  holder.join();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tallow::app
