/*
 * Orders writes to data tables with a writer-preferring gate and a registry of one mutex per table
 * id. The gate's counters change only under its mutex_, and waiters share one condition variable,
 * so a release that can let someone in wakes them all to test again.
 */
#include "db/data_table_write_lock.h"

#include <string>
#include <unordered_map>

namespace tallow::db {

void DataTableWriteGate::lock() {
  std::unique_lock guard(mutex_);
  // Counted before the wait, since lock_shared holds new readers back while this is not 0.
  ++writers_waiting_;
  changed_.wait(guard, [&] { return !writer_active_ && readers_ == 0; });
  --writers_waiting_;
  writer_active_ = true;
}

bool DataTableWriteGate::try_lock() {
  std::lock_guard guard(mutex_);
  if (writer_active_ || readers_ != 0) return false;
  writer_active_ = true;
  return true;
}

void DataTableWriteGate::unlock() {
  {
    std::lock_guard guard(mutex_);
    writer_active_ = false;
  }
  changed_.notify_all();
}

void DataTableWriteGate::lock_shared() {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [&] { return !writer_active_ && writers_waiting_ == 0; });
  ++readers_;
}

bool DataTableWriteGate::try_lock_shared() {
  std::lock_guard guard(mutex_);
  if (writer_active_ || writers_waiting_ != 0) return false;
  ++readers_;
  return true;
}

void DataTableWriteGate::unlock_shared() {
  bool last = false;
  {
    std::lock_guard guard(mutex_);
    last = --readers_ == 0;
  }
  if (last) changed_.notify_all();
}

DataTableWriteGate& data_table_write_gate() {
  static DataTableWriteGate gate;
  return gate;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<std::mutex> get_data_table_write_lock(std::string_view resource_id) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  const std::string key(resource_id);
  if (auto it = r.locks.find(key); it != r.locks.end()) {
    if (std::shared_ptr<std::mutex> alive = it->second.lock()) return alive;
  }
  // The dead entry for this key must go as well, because emplace leaves an existing key unchanged
  // and the new lock would not be registered.
  std::erase_if(r.locks, [](const auto& entry) { return entry.second.expired(); });
  auto created = std::make_shared<std::mutex>();
  r.locks.emplace(key, created);
  return created;
}

}  // namespace tallow::db
