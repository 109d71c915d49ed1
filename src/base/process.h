#pragma once
// Runs a program and collects what it prints: argv only (never a shell), an explicit environment,
// an optional working directory and standard input, byte caps on the captured output and a time
// limit that kills the program together with every process it started in its process group.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::base {

// What becomes of a program started by run_process when this process dies before it.
enum class ParentDeath {
  kLeaveRunning,  // it runs on, handed to init
  // It gets SIGKILL, so nothing it was writing can land after this process is gone. The signal is
  // bound to the thread that called run_process (which waits for the program, so it outlives it)
  // and reaches the program itself, not the processes it starts.
  kKill,
};

struct ProcessOptions {
  // argv[0] names the program: a path when it holds '/', otherwise it is looked up in the PATH of
  // the child's environment (or of this process when the child has none).
  std::vector<std::string> argv;
  // The child's environment: exactly these variables, or this process's environment with these
  // set on top when `inherit_env` is true.
  std::map<std::string, std::string> env;
  bool inherit_env = false;
  std::optional<std::filesystem::path> cwd;
  // Bytes fed to standard input; none means /dev/null. A child that stops reading early is fine.
  std::optional<std::string> stdin_data;
  // No limit when empty. On expiry the whole process group gets SIGKILL.
  std::optional<std::chrono::milliseconds> timeout;
  // A child whose output passes a cap is ended at once, with its whole process group: the bytes
  // up to the cap are kept and the run reports the cap (the `_truncated` flag of that stream).
  std::size_t stdout_cap = 16u << 20;
  std::size_t stderr_cap = 16u << 20;
  ParentDeath on_parent_death = ParentDeath::kLeaveRunning;
};

struct ProcessResult {
  std::optional<int> exit_code;  // the program exited with this status
  std::optional<int> signal;     // or a signal ended it
  // The limit passed before the program had exited and closed its output (the same holds for any
  // process it left holding the output open).
  bool timed_out = false;
  std::string stdout_data;
  std::string stderr_data;
  // The stream passed its cap and the program was killed for it.
  bool stdout_truncated = false;
  bool stderr_truncated = false;

  bool capped() const noexcept { return stdout_truncated || stderr_truncated; }
  bool success() const noexcept { return !timed_out && !capped() && exit_code == 0; }
};

// Blocks until the program has finished (or was killed) and is reaped. Throws OsError when it
// cannot be started: "No such file or directory (os error 2)" for a missing program or working
// directory, "Permission denied (os error 13)" for one that is not executable, "Invalid argument
// (os error 22)" for an empty argv or a NUL byte or misplaced '=' in an argument or variable.
ProcessResult run_process(const ProcessOptions& options);

// What a program started by spawn_detached gets.
struct DetachedOptions {
  std::vector<std::string> argv;  // argv[0] as for ProcessOptions
  std::map<std::string, std::string> env;
  bool inherit_env = false;
  std::optional<std::filesystem::path> cwd;
};

// Starts a program that is not tracked and outlives this process: in a session of its own
// (setsid), standard input, output and error on /dev/null, no descriptor of this process, and not
// a child of it (nothing is left to reap). Returns once the program image was executed. Throws
// OsError as run_process does when it cannot be started (the program's exec error included).
void spawn_detached(const DetachedOptions& options);

// Starts a program as a child of this process in a process group of its own (its pid is the
// group's id), standard input, output and error on /dev/null, no descriptor of this process. The
// caller reaps it and may end it with its group. Throws OsError as run_process does when it cannot
// be started.
int spawn_in_own_group(const DetachedOptions& options);

// The first regular, executable file named `name` in a folder of `path_list` (":"-separated).
// Entries that are empty or not absolute are skipped, so the current folder is never searched; a
// name holding '/' is never looked up. None when nothing matches.
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name,
                                                             std::string_view path_list);
// The same over this process's PATH (none when PATH is unset).
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name);

// The per-user copy, $HOME/.local/bin/<name>, when HOME is absolute and that is a regular,
// executable file (links followed); else find_executable_on_path(name). A name holding '/' is
// never looked up. None when nothing matches.
std::optional<std::filesystem::path> find_user_or_path_executable(std::string_view name);

}  // namespace tallow::base
