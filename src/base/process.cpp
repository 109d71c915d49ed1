#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "base/fs.h"

extern char** environ;

namespace tallow::base {
namespace {

using SteadyClock = std::chrono::steady_clock;

using Fd = UniqueFd;

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw OsError(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw OsError(errno);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_executable_file(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

std::vector<std::string> build_environment(const ProcessOptions& o) {
  std::map<std::string, std::string> merged;
  if (o.inherit_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      std::size_t eq = entry.find('=', 1);
      if (eq == std::string_view::npos) continue;
      merged.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [key, value] : o.env) {
    if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value)) {
      throw OsError(EINVAL);
    }
    merged[key] = value;
  }
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [key, value] : merged) out.push_back(key + "=" + value);
  return out;
}

// The executable to start, found the way execvp finds it but in the child's PATH.
std::string resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) throw OsError(ENOENT);
  if (program.find('/') != std::string::npos) return program;

  std::string path_list;
  bool found_path = false;
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) {
      path_list = entry.substr(5);
      found_path = true;
      break;
    }
  }
  if (!found_path) {
    const char* parent = ::getenv("PATH");
    path_list = parent != nullptr ? parent : "/usr/bin:/bin";
  }

  bool denied = false;
  std::size_t pos = 0;
  while (pos <= path_list.size()) {
    std::size_t colon = path_list.find(':', pos);
    if (colon == std::string::npos) colon = path_list.size();
    std::string dir = path_list.substr(pos, colon - pos);
    pos = colon + 1;
    std::string candidate = dir.empty() ? program : dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return dir.empty() ? "./" + program : candidate;
    denied = true;
  }
  throw OsError(denied ? EACCES : ENOENT);
}

// Kills and reaps the child unless the run finished normally.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) {
      kill_group();
      reap();
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  // Safe as long as the child is not reaped: its pid, and so its group id, cannot be reused.
  void kill_group() const noexcept {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  int reap() noexcept {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return status;
  }
  pid_t pid() const noexcept { return pid_; }

 private:
  pid_t pid_;
};

// Keeps SIGPIPE from this thread while it writes to the child's standard input, and swallows one
// raised by a write to a pipe the child had closed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      timespec zero{};
      while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {}
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
};

struct Capture {
  Fd fd;
  std::string* data;
  std::size_t cap;
  bool* truncated;

  enum class Read { kData, kAgain, kEof };

  // One read; closes the descriptor at end of file.
  Read read_once(char* buf, std::size_t size) {
    ssize_t n = ::read(fd.get(), buf, size);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return Read::kAgain;
      throw OsError(errno);
    }
    if (n == 0) {
      fd.reset();
      return Read::kEof;
    }
    auto got = static_cast<std::size_t>(n);
    std::size_t room = cap > data->size() ? cap - data->size() : 0;
    if (got > room) *truncated = true;
    data->append(buf, got < room ? got : room);
    return Read::kData;
  }
};

struct SpawnFileActions {
  posix_spawn_file_actions_t fa;
  SpawnFileActions() {
    if (int rc = posix_spawn_file_actions_init(&fa); rc != 0) throw OsError(rc);
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&fa); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    if (int rc = posix_spawnattr_init(&attr); rc != 0) throw OsError(rc);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

void check(int rc) {
  if (rc != 0) throw OsError(rc);
}

// Throws OsError(EINVAL) for an empty command line or a NUL inside an argument or the folder.
void check_arguments(const ProcessOptions& o) {
  if (o.argv.empty()) throw OsError(EINVAL);
  for (const auto& arg : o.argv) {
    if (has_nul(arg)) throw OsError(EINVAL);
  }
  if (o.cwd && has_nul(o.cwd->native())) throw OsError(EINVAL);
}

// The null-terminated pointer array that exec takes, pointing into `items`.
std::vector<char*> c_string_array(const std::vector<std::string>& items) {
  std::vector<char*> ptrs;
  ptrs.reserve(items.size() + 1);
  for (const auto& item : items) ptrs.push_back(const_cast<char*>(item.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

// The child's standard streams: pipes for its output and error, and for its input when there is
// any to give, else /dev/null.
struct ChildStdio {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  Pipe in;
  Fd stdin_source;

  explicit ChildStdio(const ProcessOptions& o) {
    if (o.stdin_data) {
      in = make_pipe();
    } else {
      stdin_source = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!stdin_source) throw OsError(errno);
    }
  }
  int child_stdin() const { return in.read ? in.read.get() : stdin_source.get(); }
  // Once the child holds its own copies.
  void close_child_ends() {
    out.write.reset();
    err.write.reset();
    in.read.reset();
    stdin_source.reset();
  }
};

void add_child_setup(SpawnFileActions& actions, const ChildStdio& stdio,
                     const ProcessOptions& o) {
  check(posix_spawn_file_actions_adddup2(&actions.fa, stdio.child_stdin(), 0));
  check(posix_spawn_file_actions_adddup2(&actions.fa, stdio.out.write.get(), 1));
  check(posix_spawn_file_actions_adddup2(&actions.fa, stdio.err.write.get(), 2));
  if (o.cwd) check(posix_spawn_file_actions_addchdir_np(&actions.fa, o.cwd->c_str()));
  // Descriptors other threads opened without O_CLOEXEC must not leak into the child.
  check(posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3));
}

// Its own process group (so a kill reaches its children), no blocked signals, default handlers.
void add_child_signals(SpawnAttr& attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  check(posix_spawnattr_setflags(
      &attr.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  check(posix_spawnattr_setpgroup(&attr.attr, 0));
  check(posix_spawnattr_setsigmask(&attr.attr, &none));
  check(posix_spawnattr_setsigdefault(&attr.attr, &all));
}

// Between fork and exec only async-signal-safe calls are made: the child of a multi-threaded
// process may find any lock held by a thread that was not copied.
struct ForkedChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // none: stay where this process is
  int stdio[3];
  pid_t parent;
  int error_fd;  // close-on-exec; gets errno when the program cannot be started
};

[[noreturn]] void report_and_exit(int error_fd, int err) noexcept {
  ssize_t ignored = ::write(error_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// The same state posix_spawn gives (own process group, the given standard streams and folder,
// default signal handlers, nothing blocked, no other descriptor), plus the parent-death signal.
[[noreturn]] void exec_forked_child(const ForkedChildSetup& s) noexcept {
  if (::setpgid(0, 0) != 0) report_and_exit(s.error_fd, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(s.error_fd, errno);
  // The parent may have died before the signal was set; then nobody waits for this child.
  if (::getppid() != s.parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    const int source = s.stdio[target];
    // dup2 onto itself would keep the close-on-exec flag.
    const int rc = source == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source, target);
    if (rc < 0) report_and_exit(s.error_fd, errno);
  }
  if (s.cwd != nullptr && ::chdir(s.cwd) != 0) report_and_exit(s.error_fd, errno);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &fallback, nullptr);
  }
  // Descriptors other threads opened without O_CLOEXEC must not leak into the program; the error
  // pipe closes itself on a successful exec.
  if (s.error_fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(s.error_fd - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(s.error_fd + 1), ~0u, 0u);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.program, s.argv, s.envp);
  report_and_exit(s.error_fd, errno);
}

// Blocks every signal of the calling thread for a scope, so no handler of this process runs in a
// child between fork and exec.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// posix_spawn cannot set a parent-death signal, so this form forks and sets it in the child.
// Returns once the program image runs; throws OsError with the child's errno when it could not
// start (the child is reaped then).
pid_t fork_exec_dying_with_parent(const std::string& program, std::vector<char*>& argv,
                                  std::vector<char*>& envp, const ChildStdio& stdio,
                                  const ProcessOptions& o) {
  Pipe errors = make_pipe();
  ForkedChildSetup setup{program.c_str(),
                         argv.data(),
                         envp.data(),
                         o.cwd ? o.cwd->c_str() : nullptr,
                         {stdio.child_stdin(), stdio.out.write.get(), stdio.err.write.get()},
                         ::getpid(),
                         errors.write.get()};
  pid_t pid = 0;
  {
    const AllSignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) exec_forked_child(setup);
  }
  if (pid < 0) throw OsError(errno);
  errors.write.reset();
  int err = 0;
  ssize_t got = 0;
  do {
    got = ::read(errors.read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    throw OsError(err);
  }
  return pid;
}

// The running child's pipes: its output and error are read and its input written until it has
// exited and closed both outputs, the time limit has passed, or an output has passed its cap.
class Exchange {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  Exchange(pid_t pid, ChildStdio& stdio, const ProcessOptions& o, ProcessResult& result,
           SteadyClock::time_point start)
      : pid_(pid),
        result_(result),
        captures_{
            {std::move(stdio.out.read), &result.stdout_data, o.stdout_cap,
             &result.stdout_truncated},
            {std::move(stdio.err.read), &result.stderr_data, o.stderr_cap,
             &result.stderr_truncated},
        },
        stdin_fd_(std::move(stdio.in.write)),
        // Readable once the child has exited; without it (old kernels) exit is checked between
        // polls.
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        buf_(kChunk) {
    for (auto& c : captures_) set_nonblocking(c.fd.get());
    if (stdin_fd_) {
      stdin_left_ = *o.stdin_data;
      if (stdin_left_.empty()) {
        stdin_fd_.reset();
      } else {
        set_nonblocking(stdin_fd_.get());
      }
    }
    if (o.timeout) deadline_ = start + *o.timeout;
  }

  void run() {
    while (step()) {}
  }

  // What the killed processes wrote before they died is still in the pipes; a process outside
  // the group could keep writing, so the drain is bounded.
  void drain() {
    for (auto& c : captures_) {
      for (int round = 0; c.fd && round < 64; ++round) {
        if (c.read_once(buf_.data(), buf_.size()) != Capture::Read::kData) break;
      }
    }
  }

 private:
  // One poll and what it found; false once the exchange is over.
  bool step() {
    if (exited_) stdin_fd_.reset();  // nobody is left to read it
    if (exited_ && !captures_[0].fd && !captures_[1].fd) return false;
    const std::optional<int> wait_ms = poll_wait();
    if (!wait_ms) {
      result_.timed_out = true;
      return false;
    }
    Polled polled = poll_once(*wait_ms);
    if (!polled.ready) return true;
    for (int k = 0; k < 2; ++k) {
      if (polled.capture[k] >= 0 && polled.fds[polled.capture[k]].revents != 0) {
        captures_[k].read_once(buf_.data(), buf_.size());
      }
    }
    // A flood past the cap would otherwise run on until the time limit.
    if (result_.capped()) return false;
    if (polled.in >= 0 && polled.fds[polled.in].revents != 0) write_stdin();
    if (polled.pid >= 0 && polled.fds[polled.pid].revents != 0) exited_ = true;
    if (!pidfd_ && !exited_) check_exited();
    return true;
  }

  // Milliseconds to wait (-1: no limit), or none once the time limit has passed.
  std::optional<int> poll_wait() const {
    int wait_ms = -1;
    if (deadline_) {
      auto left = *deadline_ - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return std::nullopt;
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    if (!pidfd_ && !exited_) wait_ms = (wait_ms < 0 || wait_ms > 10) ? 10 : wait_ms;
    return wait_ms;
  }

  struct Polled {
    pollfd fds[4];
    int capture[2] = {-1, -1};
    int in = -1, pid = -1;
    bool ready = false;  // false: interrupted, poll again
  };

  Polled poll_once(int wait_ms) {
    Polled p;
    int count = 0;
    for (int k = 0; k < 2; ++k) {
      if (captures_[k].fd) {
        p.capture[k] = count;
        p.fds[count++] = pollfd{captures_[k].fd.get(), POLLIN, 0};
      }
    }
    if (stdin_fd_) {
      p.in = count;
      p.fds[count++] = pollfd{stdin_fd_.get(), POLLOUT, 0};
    }
    if (pidfd_ && !exited_) {
      p.pid = count;
      p.fds[count++] = pollfd{pidfd_.get(), POLLIN, 0};
    }
    if (::poll(p.fds, static_cast<nfds_t>(count), wait_ms) < 0) {
      if (errno == EINTR) return p;
      throw OsError(errno);
    }
    p.ready = true;
    return p;
  }

  void write_stdin() {
    std::size_t size = stdin_left_.size() < kChunk ? stdin_left_.size() : kChunk;
    ssize_t n = ::write(stdin_fd_.get(), stdin_left_.data(), size);
    if (n >= 0) {
      stdin_left_.remove_prefix(static_cast<std::size_t>(n));
      if (stdin_left_.empty()) stdin_fd_.reset();
    } else if (errno != EAGAIN && errno != EINTR) {
      stdin_fd_.reset();  // EPIPE: the child closed its input, which is its right
    }
  }

  void check_exited() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      exited_ = true;
    }
  }

  pid_t pid_;
  ProcessResult& result_;
  Capture captures_[2];
  Fd stdin_fd_;
  std::string_view stdin_left_;
  Fd pidfd_;
  std::optional<SteadyClock::time_point> deadline_;
  bool exited_ = false;
  std::vector<char> buf_;
};

void set_exit_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

ProcessResult run_process(const ProcessOptions& o) {
  check_arguments(o);
  const std::vector<std::string> env = build_environment(o);
  const std::string program = resolve_program(o.argv[0], env);
  std::vector<char*> argv_ptrs = c_string_array(o.argv);
  std::vector<char*> env_ptrs = c_string_array(env);

  ChildStdio stdio(o);
  std::optional<SigpipeBlock> sigpipe_block;
  if (o.stdin_data) sigpipe_block.emplace();

  const auto start = SteadyClock::now();
  pid_t pid = 0;
  if (o.on_parent_death == ParentDeath::kKill) {
    pid = fork_exec_dying_with_parent(program, argv_ptrs, env_ptrs, stdio, o);
  } else {
    SpawnFileActions actions;
    add_child_setup(actions, stdio, o);
    SpawnAttr attr;
    add_child_signals(attr);
    check(posix_spawn(&pid, program.c_str(), &actions.fa, &attr.attr, argv_ptrs.data(),
                      env_ptrs.data()));
  }
  ChildGuard child(pid);
  stdio.close_child_ends();

  ProcessResult result;
  Exchange exchange(pid, stdio, o, result, start);
  exchange.run();

  const bool killed = result.timed_out || result.capped();
  if (killed) child.kill_group();
  const int status = child.reap();
  if (killed) exchange.drain();
  set_exit_status(status, result);
  return result;
}

namespace {

// Between fork and exec only async-signal-safe calls are made.
[[noreturn]] void exec_detached(const char* program, char* const* argv, char* const* envp,
                                const char* cwd, int error_fd) {
  int err = 0;
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0 ||
      (cwd != nullptr && ::chdir(cwd) != 0)) {
    err = errno;
  } else {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Keep the error pipe: it closes itself on a successful exec.
    if (error_fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(error_fd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(error_fd + 1), ~0u, 0u);
    ::execve(program, argv, envp);
    err = errno;
  }
  ssize_t ignored = ::write(error_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

void spawn_detached(const DetachedOptions& o) {
  if (o.argv.empty()) throw OsError(EINVAL);
  for (const auto& arg : o.argv) {
    if (has_nul(arg)) throw OsError(EINVAL);
  }
  if (o.cwd && has_nul(o.cwd->native())) throw OsError(EINVAL);
  ProcessOptions as_run;
  as_run.env = o.env;
  as_run.inherit_env = o.inherit_env;
  const std::vector<std::string> env = build_environment(as_run);
  const std::string program = resolve_program(o.argv[0], env);

  std::vector<char*> argv_ptrs;
  for (const auto& arg : o.argv) argv_ptrs.push_back(const_cast<char*>(arg.c_str()));
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (const auto& entry : env) env_ptrs.push_back(const_cast<char*>(entry.c_str()));
  env_ptrs.push_back(nullptr);
  const char* cwd = o.cwd ? o.cwd->c_str() : nullptr;

  Pipe errors = make_pipe();
  // The middle process starts the program in a new session and ends at once, so the program is
  // handed to init and this process has nothing to reap but the middle one.
  const pid_t middle = ::fork();
  if (middle < 0) throw OsError(errno);
  if (middle == 0) {
    if (::setsid() < 0) {
      int err = errno;
      ssize_t ignored = ::write(errors.write.get(), &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    const pid_t program_pid = ::fork();
    if (program_pid == 0) {
      exec_detached(program.c_str(), argv_ptrs.data(), env_ptrs.data(), cwd, errors.write.get());
    }
    if (program_pid < 0) {
      int err = errno;
      ssize_t ignored = ::write(errors.write.get(), &err, sizeof err);
      (void)ignored;
    }
    ::_exit(0);
  }
  errors.write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
  int err = 0;
  ssize_t got;
  do {
    got = ::read(errors.read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) throw OsError(err);
}

int spawn_in_own_group(const DetachedOptions& o) {
  ProcessOptions as_run;
  as_run.argv = o.argv;
  as_run.env = o.env;
  as_run.inherit_env = o.inherit_env;
  as_run.cwd = o.cwd;
  check_arguments(as_run);
  const std::vector<std::string> env = build_environment(as_run);
  const std::string program = resolve_program(o.argv[0], env);
  std::vector<char*> argv_ptrs = c_string_array(o.argv);
  std::vector<char*> env_ptrs = c_string_array(env);

  const Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) throw OsError(errno);
  SpawnFileActions actions;
  for (int stream = 0; stream < 3; ++stream) {
    check(posix_spawn_file_actions_adddup2(&actions.fa, null_fd.get(), stream));
  }
  if (o.cwd) check(posix_spawn_file_actions_addchdir_np(&actions.fa, o.cwd->c_str()));
  check(posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3));
  SpawnAttr attr;
  add_child_signals(attr);
  pid_t pid = 0;
  check(posix_spawn(&pid, program.c_str(), &actions.fa, &attr.attr, argv_ptrs.data(),
                    env_ptrs.data()));
  return pid;
}

std::optional<std::filesystem::path> find_executable_on_path(std::string_view name,
                                                             std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos || has_nul(name)) {
    return std::nullopt;
  }
  std::size_t pos = 0;
  while (pos <= path_list.size()) {
    std::size_t colon = path_list.find(':', pos);
    if (colon == std::string_view::npos) colon = path_list.size();
    const std::string_view dir = path_list.substr(pos, colon - pos);
    pos = colon + 1;
    if (dir.empty() || dir.front() != '/' || has_nul(dir)) continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate.c_str())) return std::filesystem::path(std::move(candidate));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_executable_on_path(std::string_view name) {
  const char* path = ::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return find_executable_on_path(name, path);
}

std::optional<std::filesystem::path> find_user_or_path_executable(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || has_nul(name)) {
    return std::nullopt;
  }
  if (const char* home = ::getenv("HOME"); home != nullptr && home[0] == '/') {
    std::filesystem::path own = std::filesystem::path(home) / ".local" / "bin" / name;
    if (is_executable_file(own.c_str())) return own;
  }
  return find_executable_on_path(name);
}

}  // namespace tallow::base
