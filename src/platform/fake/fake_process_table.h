#pragma once
// A process table for tests: the processes a test lists, the kills it allows, and the pids that
// were killed, in order.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system/process_table.h"

namespace tallow::platform {

class FakeProcessTable : public ProcessTable {
 public:
  std::vector<RunningProcess> list() override;
  bool kill(int pid) override;

  void set_processes(std::vector<RunningProcess> processes);
  // list() throws Error(text) while it is set.
  void fail_listing(std::optional<std::string> text);
  // kill(pid) answers false for these.
  void refuse_kill(int pid);
  std::vector<int> killed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RunningProcess> processes_;
  std::optional<std::string> listing_error_;
  std::set<int> refused_;
  std::vector<int> killed_;
};

}  // namespace tallow::platform
