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
#include <vector>

namespace tallow::base {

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
  // Output beyond a cap is read and dropped, so the child never blocks on a full pipe.
  std::size_t stdout_cap = 16u << 20;
  std::size_t stderr_cap = 16u << 20;
};

struct ProcessResult {
  std::optional<int> exit_code;  // the program exited with this status
  std::optional<int> signal;     // or a signal ended it
  // The limit passed before the program had exited and closed its output (the same holds for any
  // process it left holding the output open).
  bool timed_out = false;
  std::string stdout_data;
  std::string stderr_data;
  bool stdout_truncated = false;
  bool stderr_truncated = false;

  bool success() const noexcept { return !timed_out && exit_code == 0; }
};

// Blocks until the program has finished (or was killed) and is reaped. Throws OsError when it
// cannot be started: "No such file or directory (os error 2)" for a missing program or working
// directory, "Permission denied (os error 13)" for one that is not executable, "Invalid argument
// (os error 22)" for an empty argv or a NUL byte or misplaced '=' in an argument or variable.
ProcessResult run_process(const ProcessOptions& options);

}  // namespace tallow::base
