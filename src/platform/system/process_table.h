#pragma once
// The running processes of this user's machine, as far as ending other programs needs them.
// platform/linux implements it over /proc; platform/fake/fake_process_table.h for tests.
#include <string>
#include <vector>

namespace tallow::platform {

struct RunningProcess {
  int pid = 0;
  int parent_pid = 0;
  std::string name;             // the kernel's process name, at most 15 bytes
  std::string executable_name;  // the base name of its executable; empty when unreadable
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // Every process the table can see. Throws Error with the system's text when it cannot be read.
  virtual std::vector<RunningProcess> list() = 0;
  // Ends `pid` at once (SIGKILL). False when it could not be ended (no permission, say); a
  // process that is already gone counts as ended.
  virtual bool kill(int pid) = 0;
};

}  // namespace tallow::platform
