#include "office/close_programs.h"

#include <unistd.h>

#include <array>
#include <map>
#include <set>
#include <string_view>

#include "base/error.h"
#include "platform/system/process_table.h"

namespace tallow::office {
namespace {

// The Windows programs as they run under Wine, then LibreOffice's: soffice.bin holds the open
// documents and oosplash is the launcher that waits for it.
constexpr std::array<std::string_view, 15> kPrograms = {
    "EXCEL.EXE",     "WINWORD.EXE",     "POWERPNT.EXE",       "wps.exe",     "et.exe",
    "wpp.exe",       "wpscloudsvr.exe", "wpscenter.exe",      "kdocs.exe",   "qingseckill.exe",
    "ksfserver.exe", "ksolaunch.exe",   "wpscloudlaunch.exe", "soffice.bin", "oosplash"};

// The kernel keeps the first 15 bytes of a process name.
constexpr std::size_t kKernelNameBytes = 15;

bool matches(const platform::RunningProcess& p, std::string_view name) {
  return p.name == name.substr(0, kKernelNameBytes) || p.executable_name == name;
}

using Children = std::multimap<int, int>;

// `root` and everything below it, each once (a damaged table cannot loop).
void collect_tree(const Children& children, int root, std::set<int>& out) {
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    if (!out.insert(pid).second) continue;
    const auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
}

}  // namespace

std::vector<std::string> force_close_office_programs(platform::ProcessTable& processes) {
  std::vector<platform::RunningProcess> table;
  try {
    table = processes.list();
  } catch (const Error& e) {
    throw Error("检查进程失败: " + e.text());
  }
  Children children;
  for (const platform::RunningProcess& p : table) children.emplace(p.parent_pid, p.pid);
  // This process and what it started are never ended.
  std::set<int> ours;
  collect_tree(children, static_cast<int>(::getpid()), ours);

  std::vector<std::string> ended;
  std::set<int> killed;
  for (std::string_view name : kPrograms) {
    bool any = false;
    for (const platform::RunningProcess& p : table) {
      if (!matches(p, name) || ours.count(p.pid) != 0) continue;
      std::set<int> tree;
      collect_tree(children, p.pid, tree);
      for (int pid : tree) {
        if (ours.count(pid) != 0 || killed.count(pid) != 0) continue;
        if (processes.kill(pid)) {
          killed.insert(pid);
          if (pid == p.pid) any = true;
        }
      }
      if (killed.count(p.pid) != 0) any = true;
    }
    if (any) ended.emplace_back(name);
  }
  return ended;
}

}  // namespace tallow::office
