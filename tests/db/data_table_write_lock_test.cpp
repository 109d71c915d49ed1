// The data table write locks and the gate before them.
#include "db/data_table_write_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallow::db {
namespace {

// Records the order in which threads passed their acquisitions.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard guard(mutex);
    entries.push_back(std::move(entry));
  }
};

TEST(DataTableWriteLockTest, OneLockPerIdWhileHeldAndIdsMatchExactly) {
  auto a = get_data_table_write_lock("tbl-1");
  auto again = get_data_table_write_lock("tbl-1");
  EXPECT_EQ(a.get(), again.get());
  for (const char* other : {"TBL-1", " tbl-1", "tbl-1 ", "tbl-2"}) {
    EXPECT_NE(get_data_table_write_lock(other).get(), a.get()) << other;
  }

  // Once every handle is gone the lock dies, and the next lookup makes a live one.
  std::weak_ptr<std::mutex> old = a;
  a.reset();
  again.reset();
  EXPECT_TRUE(old.expired());
  auto fresh = get_data_table_write_lock("tbl-1");
  EXPECT_TRUE(fresh != nullptr);
  EXPECT_TRUE(fresh->try_lock());
  fresh->unlock();
}

TEST(DataTableWriteLockTest, SecondWriterOfOneTableWaitsForTheFirst) {
  Log log;
  auto lock = get_data_table_write_lock("tbl-wait");
  std::unique_lock first(*lock);
  std::promise<void> refused;
  std::thread second([&] {
    auto same = get_data_table_write_lock("tbl-wait");
    // Held by the first writer: refused, so the lock below waits for it.
    EXPECT_FALSE(same->try_lock());
    refused.set_value();
    std::lock_guard guard(*same);
    log.add("second");
  });
  refused.get_future().wait();
  log.add("first done");
  first.unlock();
  second.join();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"first done", "second"}));
}

TEST(DataTableWriteLockTest, WaitingDeletionHoldsBackNewWriters) {
  DataTableWriteGate gate;
  Log log;
  std::shared_lock writer(gate);  // a data table write in flight

  std::thread deletion([&] {
    std::unique_lock exclusive(gate);
    log.add("deletion");
  });
  // The deletion waits for the writer once the gate refuses new shared holders.
  while (gate.try_lock_shared()) {
    gate.unlock_shared();
    std::this_thread::yield();
  }
  std::promise<void> late_refused;
  std::thread late_writer([&] {
    // The queued deletion holds it back: refused, so the lock below waits behind the deletion.
    EXPECT_FALSE(gate.try_lock_shared());
    late_refused.set_value();
    std::shared_lock shared(gate);
    log.add("late writer");
  });
  late_refused.get_future().wait();
  log.add("writer done");
  writer.unlock();
  deletion.join();
  late_writer.join();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"writer done", "deletion", "late writer"}));

  // Shared holders run together; a failing body releases the gate on its way out.
  {
    std::shared_lock a(gate);
    std::shared_lock b(gate);
  }
  try {
    std::unique_lock exclusive(gate);
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {}
  std::unique_lock next(gate);
  EXPECT_TRUE(next.owns_lock());
  EXPECT_FALSE(gate.try_lock_shared());
  EXPECT_FALSE(gate.try_lock());
  next.unlock();
  ASSERT_TRUE(gate.try_lock_shared());
  EXPECT_FALSE(gate.try_lock());
  gate.unlock_shared();
  EXPECT_EQ(&data_table_write_gate(), &data_table_write_gate());
}

}  // namespace
}  // namespace tallow::db
