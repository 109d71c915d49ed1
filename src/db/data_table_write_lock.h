#pragma once
// The locks that order writes to data tables. Each data table has its own write lock, found by the
// table's resource id in one process-wide registry; beside them stands one process-wide gate:
// writers of a single data table hold it shared, operations that may touch any number of data
// tables (deleting or purging resources) hold it exclusively. Lock order: the gate, then a data
// table's lock, then DbState.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

namespace tallow::db {

// A reader-writer lock that prefers writers: once an exclusive holder waits, new shared holders
// wait behind it, so a stream of data table writes cannot starve a deletion. It guards no data and
// is never poisoned. Meets the standard Lockable and SharedLockable requirements, so
// std::unique_lock and std::shared_lock hold it for a scope.
class DataTableWriteGate {
 public:
  void lock();
  // Takes the gate exclusively only when nobody holds it; never waits.
  bool try_lock();
  void unlock();
  void lock_shared();
  // Takes the gate shared only when no exclusive holder holds it or waits for it; never waits.
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t readers_ = 0;
  std::size_t writers_waiting_ = 0;
  bool writer_active_ = false;
};

// The process-wide gate, created on first use.
DataTableWriteGate& data_table_write_gate();

// The write lock of the data table `resource_id` (matched exactly: no trimming or case folding).
// While any caller holds a handle for an id, every lookup of that id answers the same lock; once
// the last handle is gone the next lookup makes a new one (and forgets every dead entry). Only
// looks the lock up, never locks it; never fails.
std::shared_ptr<std::mutex> get_data_table_write_lock(std::string_view resource_id);

// A writer of one data table for a scope: the gate shared, then the table's lock; released in the
// opposite order however the scope ends.
class DataTableWriterLock {
 public:
  explicit DataTableWriterLock(std::string_view resource_id)
      : gate_(data_table_write_gate()),
        lock_(get_data_table_write_lock(resource_id)),
        held_(*lock_) {}

 private:
  std::shared_lock<DataTableWriteGate> gate_;
  std::shared_ptr<std::mutex> lock_;
  std::unique_lock<std::mutex> held_;
};

}  // namespace tallow::db
