#pragma once
// The memory of this process and every process it started (a web view's web and network
// processes), read from /proc once a start-up probe has drawn and waited: the resident sets
// summed (pages shared between the processes counted in each), and the proportional sets summed
// (each shared page split between its sharers), which is the tree's own share of memory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tallow::bench {

struct TreeMemory {
  long long rss_kib = 0;
  long long pss_kib = 0;
  int processes = 0;
};

// A field of /proc/<pid>/smaps_rollup in KiB, 0 when it cannot be read (a process gone).
inline long long rollup_kib(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  return 0;
}

inline int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields after its last ')' are plain.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

inline TreeMemory tree_memory() {
  std::set<int> tree{static_cast<int>(getpid())};
  // Children may start grandchildren: scan until no process joins.
  for (bool grew = true; grew;) {
    grew = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::atoi(name.c_str());
      if (!tree.contains(pid) && tree.contains(parent_of(pid))) grew = tree.insert(pid).second;
    }
  }
  TreeMemory m;
  for (const int pid : tree) {
    m.rss_kib += rollup_kib(pid, "Rss");
    m.pss_kib += rollup_kib(pid, "Pss");
    ++m.processes;
  }
  return m;
}

// With TM_PROBE_MEMORY_AFTER_MS set, the milliseconds to wait after the first frame before the
// tree's memory is read; none otherwise.
inline long memory_after_ms() {
  const char* v = std::getenv("TM_PROBE_MEMORY_AFTER_MS");
  return v != nullptr ? std::atol(v) : -1;
}

inline void print_tree_memory() {
  const TreeMemory m = tree_memory();
  std::printf("rss_kib=%lld pss_kib=%lld processes=%d\n", m.rss_kib, m.pss_kib, m.processes);
  std::fflush(stdout);
}

}  // namespace tallow::bench
