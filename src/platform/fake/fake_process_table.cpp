/*
 * Serves process listings and kill requests from state that the setters prepare, with one mutex
 * guarding all of it.
 */
#include "platform/fake/fake_process_table.h"

#include "base/error.h"

namespace tallow::platform {

std::vector<RunningProcess> FakeProcessTable::list() {
  const std::lock_guard lock(mutex_);
  if (listing_error_) throw Error(*listing_error_);
  return processes_;
}

bool FakeProcessTable::kill(int pid) {
  const std::lock_guard lock(mutex_);
  if (refused_.count(pid) != 0) return false;
  // A kill is only recorded: processes_ stays as it is, so list() still returns a listed pid, an
  // unlisted pid succeeds too, and a repeated pid is recorded again.
  killed_.push_back(pid);
  return true;
}

void FakeProcessTable::set_processes(std::vector<RunningProcess> processes) {
  const std::lock_guard lock(mutex_);
  processes_ = std::move(processes);
}

void FakeProcessTable::fail_listing(std::optional<std::string> text) {
  const std::lock_guard lock(mutex_);
  listing_error_ = std::move(text);
}

void FakeProcessTable::refuse_kill(int pid) {
  const std::lock_guard lock(mutex_);
  refused_.insert(pid);
}

std::vector<int> FakeProcessTable::killed() const {
  const std::lock_guard lock(mutex_);
  return killed_;
}

}  // namespace tallow::platform
