/*
 * Lists processes by walking the numeric directories of a procfs mount and reading the comm,
 * status and exe entries of each. Processes may end during the scan, so the helpers return an
 * empty optional for what they cannot read. Ending a process is a direct kernel call that does not
 * use the mount path.
 */
#include "platform/linux/proc_process_table.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"

namespace tallow::platform {
namespace {

namespace fs = std::filesystem;

// The whole text must be a positive number that fits an int: "42" passes, while "42x", "self" and
// "0" do not.
std::optional<int> as_pid(std::string_view text) {
  int pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<int> parent_of(const fs::path& status) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PPid:", 0) == 0) {
      std::string_view value(line);
      value.remove_prefix(5);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      // From "PPid:\t1" the steps above leave "1". A parent of 0 is rejected by as_pid and
      // restored by value_or, so a process without a visible parent stays in the list; only a
      // missing line gives nullopt.
      return as_pid(value).value_or(0);
    }
  }
  return std::nullopt;
}

class ProcProcessTable : public ProcessTable {
 public:
  explicit ProcProcessTable(fs::path root) : root_(std::move(root)) {}

  std::vector<RunningProcess> list() override {
    DIR* dir = ::opendir(root_.c_str());
    if (dir == nullptr) throw base::OsError(errno);
    std::vector<RunningProcess> out;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::optional<int> pid = as_pid(entry->d_name);
      if (!pid) continue;
      const fs::path folder = root_ / entry->d_name;
      // A process that ended while the table was read is left out.
      std::optional<std::string> name = first_line(folder / "comm");
      std::optional<int> parent = parent_of(folder / "status");
      if (!name || !parent) continue;
      std::error_code ec;
      const fs::path exe = fs::read_symlink(folder / "exe", ec);
      // An unreadable exe link, usual for kernel threads and other users' processes, only empties
      // the executable name; the process is still listed.
      out.push_back({*pid, *parent, std::move(*name), ec ? std::string() : exe.filename().string()});
    }
    ::closedir(dir);
    return out;
  }

  bool kill(int pid) override { return ::kill(pid, SIGKILL) == 0 || errno == ESRCH; }

 private:
  fs::path root_;
};

}  // namespace

std::shared_ptr<ProcessTable> make_proc_process_table(fs::path proc_root) {
  return std::make_shared<ProcProcessTable>(std::move(proc_root));
}

}  // namespace tallow::platform
