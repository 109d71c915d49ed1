/*
 * Runs real programs through run_process and spawn_detached, and looks programs up through the two
 * find functions, checking what the caller gets back. The RunProcess suite is parameterized by
 * ParentDeath, so its tests run once for each setting, which run puts into the options. Most
 * programs are short shell scripts, and /proc serves to look at processes from outside. Limits on
 * elapsed time lie well below the scripts' 30 second sleeps, so a missed kill shows while a slow
 * machine still passes. Failures to start arrive as OsError.
 */
#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "support/scoped_env.h"

namespace tallow::base {
namespace {

using namespace std::chrono_literals;

ProcessOptions sh(const std::string& script) {
  ProcessOptions o;
  o.argv = {"sh", "-c", script};
  return o;
}

// True once the process is gone or a zombie waiting for its new parent.
bool is_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The state letter follows the program's name, which stands in parentheses and may itself
  // contain spaces or a closing one, hence the search from the end. In "42 (sh) Z 1" the last
  // parenthesis is at index 6 and the state at 8.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls for up to 500 * 10 ms, about 5 seconds. The processes asked about are grandchildren, for
// which waitpid cannot be used.
bool dies_soon(pid_t pid) {
  for (int i = 0; i < 500 && !is_dead(pid); ++i) std::this_thread::sleep_for(10ms);
  return is_dead(pid);
}

// Every behaviour holds whether or not the program dies with this process.
class RunProcess : public ::testing::TestWithParam<ParentDeath> {
 protected:
  // The options are taken by value, so the caller's struct stays as it was and can be changed and
  // run again.
  ProcessResult run(ProcessOptions options) const {
    options.on_parent_death = GetParam();
    return run_process(options);
  }
};

TEST_P(RunProcess, ReportsExitStatusAndCapturesBothStreams) {
  struct Case {
    std::string script;
    std::optional<int> code, signal;
    // These are std::string so that the first case can hold a NUL: its explicit length of 7 keeps
    // "put", which a plain literal would lose.
    std::string out, err;
  };
  const Case cases[] = {
      {"printf 'out\\0put'; printf err >&2", 0, std::nullopt, std::string("out\0put", 7), "err"},
      {"echo bye; exit 3", 3, std::nullopt, "bye\n", ""},
      {"kill -TERM $$", std::nullopt, SIGTERM, "", ""},
  };
  for (const auto& c : cases) {
    ProcessResult r = run(sh(c.script));
    EXPECT_EQ(r.exit_code, c.code) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_EQ(r.stdout_data, c.out) << c.script;
    EXPECT_EQ(r.stderr_data, c.err) << c.script;
    EXPECT_FALSE(r.timed_out || r.stdout_truncated || r.stderr_truncated);
    // An empty code does not equal 0, so the case ended by SIGTERM must not count as success
    // either.
    EXPECT_EQ(r.success(), c.code == 0);
  }
}

TEST_P(RunProcess, FeedsStandardInput) {
  // At 3 MiB the data is far beyond the 64 KiB a Linux pipe holds by default. Writing all of it
  // before reading any output would block both sides for good, since cat stops reading once its
  // own output pipe is full.
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  ProcessOptions cat;
  cat.argv = {"cat"};
  cat.stdin_data = big;  // far more than a pipe holds, read back while it is written
  ProcessResult r = run(cat);
  EXPECT_EQ(r.exit_code, 0);
  // Compared inside EXPECT_TRUE so that a failure does not print both 3 MiB strings.
  EXPECT_TRUE(r.stdout_data == big);

  // A child that never reads its input neither hangs the run nor kills this process by SIGPIPE.
  ProcessOptions ignore = sh("exit 4");
  ignore.stdin_data = big;
  EXPECT_EQ(run(ignore).exit_code, 4);

  // Without data the input is empty.
  EXPECT_EQ(run(sh("wc -c")).stdout_data.find('0') != std::string::npos, true);
}

TEST_P(RunProcess, OutputPastTheCapEndsTheWholeGroup) {
  struct Case {
    const char* script;
    bool on_stderr;
  };
  // A flood that would never end by itself, a finite one whose tail would still run, and a flood
  // from a process the child started.
  const Case cases[] = {
      {"yes", false},
      {"head -c 5000000 /dev/zero; echo done >&2", false},
      {"echo $$ >&2; (yes >&2 &); sleep 30", true},
  };
  for (const auto& c : cases) {
    ProcessOptions o = sh(c.script);
    o.stdout_cap = 1000;
    // Only the stream under test gets the small cap; the other has 16 MiB, so the truncation can
    // be tied to one stream.
    o.stderr_cap = c.on_stderr ? 1000 : 16u << 20;
    // Only a backstop: the cap has to end the run long before, which the check of timed_out and
    // the 20 second bound confirm.
    o.timeout = 60s;
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = run(o);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.timed_out) << c.script;
    EXPECT_LT(took, 20s) << c.script;
    EXPECT_TRUE(r.capped()) << c.script;
    EXPECT_FALSE(r.success()) << c.script;
    // In the last case the shell itself writes next to nothing and is asleep, yet it is killed as
    // well, because the cap ends the group and not just the process that floods.
    EXPECT_EQ(r.signal, SIGKILL) << c.script;
    EXPECT_EQ(c.on_stderr ? r.stderr_truncated : r.stdout_truncated, true) << c.script;
    const std::string& kept = c.on_stderr ? r.stderr_data : r.stdout_data;
    // What was read up to the cap is kept, and nothing past it.
    EXPECT_EQ(kept.size(), 1000u) << c.script;
    // The word "done" would appear if the shell had lived on after head was stopped.
    if (!c.on_stderr) {
      EXPECT_EQ(r.stderr_data.find("done"), std::string::npos) << c.script;
    }
  }
}

TEST_P(RunProcess, OutputUpToTheCapIsNotAFailure) {
  // The cap is inclusive: exactly 1000 bytes against a cap of 1000 is complete output, and only a
  // further byte would count as truncation.
  ProcessOptions o = sh("head -c 1000 /dev/zero");
  o.stdout_cap = 1000;
  ProcessResult r = run(o);
  EXPECT_TRUE(r.success());
  EXPECT_FALSE(r.capped());
  EXPECT_EQ(r.stdout_data.size(), 1000u);
}

// The run lasts until the output pipes are closed, not just until the child exits. In the second
// case the shell ends at once with 0, but the sleeping process still holds its output, so the time
// limit applies.
TEST_P(RunProcess, TimeLimitKillsTheWholeGroup) {
  struct Case {
    const char* script;
    std::optional<int> code, signal;
  };
  const Case cases[] = {
      // The child itself is still running.
      {"sleep 30 & echo $!; sleep 30", std::nullopt, SIGKILL},
      // The child is done but left a process holding its output open.
      {"sleep 30 & echo $!", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    ProcessOptions o = sh(c.script);
    o.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = run(o);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out) << c.script;
    // Holds for the second case too, where the exit code is 0: a run that timed out is not a
    // success.
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.exit_code, c.code) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_LT(took, 20s) << c.script;
    // The script prints the background process's pid first, and atoi stops at the line break.
    // Empty output gives 0, which the next check catches; dies_soon must not be asked about pid 0.
    pid_t grandchild = std::atoi(r.stdout_data.c_str());
    ASSERT_GT(grandchild, 0) << r.stdout_data;
    EXPECT_TRUE(dies_soon(grandchild)) << c.script;
  }
}

TEST_P(RunProcess, PassesExactlyTheGivenEnvironment) {
  // Set in this process so that an environment passed on by mistake would show up in the output of
  // env.
  ASSERT_EQ(::setenv("TM_PROCESS_TEST_INHERITED", "from-parent", 1), 0);
  ProcessOptions own;
  own.argv = {"env"};
  own.env = {{"FOO", "bar baz"}, {"EMPTY", ""}};
  // The whole output is compared, so one extra variable fails the test. EMPTY comes first although
  // FOO was given first, since the variables are passed in order of name.
  EXPECT_EQ(run(own).stdout_data, "EMPTY=\nFOO=bar baz\n");

  ProcessOptions inherit = sh("printf '%s|%s' \"$TM_PROCESS_TEST_INHERITED\" \"$FOO\"");
  inherit.inherit_env = true;
  // A given variable wins over an inherited one of the same name; once it is erased below, the
  // inherited value comes through again.
  inherit.env = {{"FOO", "set"}, {"TM_PROCESS_TEST_INHERITED", "overridden"}};
  EXPECT_EQ(run(inherit).stdout_data, "overridden|set");
  inherit.env.erase("TM_PROCESS_TEST_INHERITED");
  EXPECT_EQ(run(inherit).stdout_data, "from-parent|set");
  ::unsetenv("TM_PROCESS_TEST_INHERITED");
}

TEST_P(RunProcess, UsesWorkingDirectoryAndTheChildsPath) {
  TempDir dir = TempDir::create();
  const auto tool = dir.path() / "only-here-tool";
  // The temporary stream closes the file at the end of this statement. A file still open for
  // writing cannot be executed on Linux and fails with "Text file busy".
  std::ofstream(tool) << "#!/bin/sh\nprintf 'tool:%s' \"$1\"\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

  ProcessOptions o;
  o.argv = {"only-here-tool", "a b"};
  // The folder is on the child's PATH only, so the tool is found only if the search uses the
  // environment given to the child and not this process's own.
  o.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(run(o).stdout_data, "tool:a b");

  ProcessOptions pwd;
  pwd.argv = {"pwd", "-P"};
  pwd.cwd = dir.path();
  // With -P the shell's links are resolved, so the expected path is made canonical too, in case
  // the temporary folder is reached through a link.
  EXPECT_EQ(run(pwd).stdout_data, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST_P(RunProcess, StartFailuresAreOsErrors) {
  TempDir dir = TempDir::create();
  const auto plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::permissions(
      plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The options named empty keep an argv without elements, so there is no program to name. In
  // bad_env the name contains "=", and the child would read the entry "A=B=c" as a variable A with
  // the value "B=c".
  ProcessOptions missing, missing_path, not_exec, bad_cwd, empty, bad_env;
  missing.argv = {"tm-no-such-program-anywhere"};
  missing_path.argv = {(dir.path() / "absent").string()};
  not_exec.argv = {plain.string()};
  bad_cwd.argv = {"true"};
  bad_cwd.cwd = dir.path() / "absent";
  bad_env.argv = {"true"};
  bad_env.env = {{"A=B", "c"}};
  struct Case {
    const ProcessOptions* options;
    const char* text;
  };
  // A missing program and a missing working folder give the same text, so the error alone does not
  // tell a caller which of the two was absent.
  const Case cases[] = {
      {&missing, "No such file or directory (os error 2)"},
      {&missing_path, "No such file or directory (os error 2)"},
      {&not_exec, "Permission denied (os error 13)"},
      {&bad_cwd, "No such file or directory (os error 2)"},
      {&empty, "Invalid argument (os error 22)"},
      {&bad_env, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    try {
      run(*c.options);
      ADD_FAILURE() << c.text;
    } catch (const OsError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST_P(RunProcess, ChildGetsNoStrayDescriptors) {
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Below 3 it would be a standard stream, which the child is meant to have.
  ASSERT_GE(stray, 3);
  ProcessResult r = run(sh("ls /proc/$$/fd"));
  ::close(stray);
  std::istringstream lines(r.stdout_data);
  for (std::string fd; std::getline(lines, fd);) EXPECT_NE(fd, std::to_string(stray));
  // Finding descriptor 2 shows that ls really listed something, so the loop above did not pass on
  // empty output.
  EXPECT_NE(r.stdout_data.find("2"), std::string::npos);
}

// Both an ignored signal and the blocked mask survive exec. Without a reset before the program
// starts, it would inherit them from this process and, for example, not react to SIGTERM.
TEST_P(RunProcess, ChildStartsWithNoSignalBlockedOrIgnored) {
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_action), 0);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
  ProcessOptions status;
  status.argv = {"cat", "/proc/self/status"};
  const ProcessResult r = run(status);
  // Put back right after the run and before the checks, so that this process is in its former
  // state whatever they find.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR2, &old_action, nullptr);
  // The masks of /proc/self/status, one bit per signal.
  const auto mask = [&](const std::string& key) {
    // The value is hexadecimal and starts after the key, the colon and the tab, hence the + 2. A
    // missing key yields all ones, which makes the checks fail instead of passing by default.
    const std::size_t at = r.stdout_data.find(key + ":\t");
    return at == std::string::npos ? ~0ull
                                   : std::stoull(r.stdout_data.substr(at + key.size() + 2), nullptr,
                                                 16);
  };
  // Signal n is bit n - 1: SIGTERM is 15, so its bit is 0x4000.
  EXPECT_EQ(mask("SigBlk") & (1ull << (SIGTERM - 1)), 0u) << r.stdout_data;
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGUSR2 - 1)), 0u) << r.stdout_data;
}

// The names become part of the test names, so a failure tells which setting it occurred under.
INSTANTIATE_TEST_SUITE_P(BothParentDeaths, RunProcess,
                         ::testing::Values(ParentDeath::kLeaveRunning, ParentDeath::kKill),
                         [](const ::testing::TestParamInfo<ParentDeath>& info) {
                           return info.param == ParentDeath::kKill ? std::string("DiesWithParent")
                                                                   : std::string("LeftRunning");
                         });

// The pid a program wrote to the FIFO, or 0 when `writer_parent` ended first or nothing came.
pid_t read_pid_from_fifo(const std::filesystem::path& fifo, pid_t writer_parent) {
  // With O_NONBLOCK the FIFO opens even before a writer exists; a blocking open would hang if the
  // tool never started.
  const UniqueFd in(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // A pidfd becomes readable when its process ends, which lets one poll watch both the FIFO and
  // the writer's parent.
  const UniqueFd parent(static_cast<int>(::syscall(SYS_pidfd_open, writer_parent, 0)));
  if (!in || !parent) return 0;
  std::string text;
  for (;;) {
    pollfd p[2] = {{in.get(), POLLIN, 0}, {parent.get(), POLLIN, 0}};
    // Waits up to 20 seconds each round. Data has precedence: the parent's end gives up only if
    // the FIFO has nothing to report, so a pid written just before is still read.
    if (::poll(p, 2, 20000) <= 0 || (p[0].revents == 0 && p[1].revents != 0)) return 0;
    char buf[32];
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    // The number may arrive in parts, so reading goes on to the line break, or until the writers
    // have closed the FIFO and read gives 0.
    if (n == 0 || text.find('\n') != std::string::npos) break;
  }
  return static_cast<pid_t>(std::atoi(text.c_str()));
}

// Waits for a process that need not be this one's child to end, on its pidfd.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return errno == ESRCH;  // already gone
  pollfd p{pidfd.get(), POLLIN, 0};
  // The result is 1 once the process has ended and 0 when the time runs out.
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// Three processes take part: this one, a forked parent and the tool that the parent runs. Only the
// parent is killed, so the tool's end must follow from ParentDeath::kKill and not from a signal
// sent to it here.
TEST(RunProcessParentDeath, ProgramIsKilledWhenItsParentIsKilled) {
  TempDir dir = TempDir::create();
  const auto fifo = dir.path() / "pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // Stands for the core: it waits for a tool that would run for a minute.
    ProcessOptions tool = sh("echo $$ > '" + fifo.string() + "'; exec sleep 60");
    // The script's exec turns the shell into sleep under the same pid, so the number written to
    // the FIFO is that of the process that must die.
    tool.on_parent_death = ParentDeath::kKill;
    // Blocks until the tool ends, so normally the forked process is killed while it is in here.
    // The _exit after it skips destructors; otherwise the copy would delete the folder this
    // process still uses and go on as a second test run.
    run_process(tool);
    ::_exit(0);
  }
  // The pid is read before the kill, since a parent killed too early might not have started the
  // tool at all.
  const pid_t tool = read_pid_from_fifo(fifo, parent);
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  int status = 0;
  // The parent is reaped before the tool's pid is checked, so it is not left as a zombie when the
  // tool failed to start.
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  ASSERT_GT(tool, 0) << "the tool did not start";
  const bool ended = ends_within(tool, 20s);
  // A tool that survived is ended here, or it would run on for the rest of its minute.
  if (!ended) ::kill(tool, SIGKILL);
  EXPECT_TRUE(ended) << "the tool outlived its parent";
}

// Waits until `path` holds a whole line.// Waits until `path` holds a whole line.
std::string wait_for_line(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::string line;
    // At the end of a file without a line break getline still succeeds but sets the end flag, so
    // good() accepts only a line that is complete.
    if (std::getline(in, line) && in.good()) return line;
    std::this_thread::sleep_for(10ms);
  }
  // Contains no bar, so the caller splits it into no fields and its count check fails with this
  // text.
  return "<nothing>";
}

TEST(SpawnDetached, StartsAnUntrackedProgramInASessionOfItsOwn) {
  TempDir dir = TempDir::create();
  // The script writes to a neighbouring .tmp file and renames it, so the record appears under this
  // name only once it is whole. As spawn_detached reports nothing about the running program, this
  // file is the only evidence.
  const auto record = dir.path() / "record";
  DetachedOptions o;
  // Its arguments, parent, session and standard streams, one line once everything is written.
  o.argv = {"/bin/sh", "-c",
            "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); "
            "{ printf '%s|' \"$1\" \"$PPID\" \"$(cut -d' ' -f6 /proc/$$/stat)\" \"$in\" "
            "\"$out\" \"$(pwd)\"; echo; } > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"",
            "sh", "one arg; $(no shell)", record.string()};
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.cwd = dir.path();
  spawn_detached(o);
  std::string line = wait_for_line(record);
  std::vector<std::string> parts;
  // The script ends its fields with a bar, so a field is taken only when its bar is found and six
  // bars give six parts.
  for (std::size_t start = 0, bar; (bar = line.find('|', start)) != std::string::npos;
       start = bar + 1) {
    parts.push_back(line.substr(start, bar - start));
  }
  ASSERT_EQ(parts.size(), 6u) << line;
  // The text arrives as one argument and unchanged, spaces, semicolon and $( ) included, so no
  // shell has interpreted it on the way.
  EXPECT_EQ(parts[0], "one arg; $(no shell)");
  // The started program must not be a child of this process, which therefore has no exit status to
  // collect for it.
  EXPECT_NE(parts[1], std::to_string(::getpid()));
  // Field 6 of /proc/<pid>/stat is the session id; a different one means that the program is not
  // tied to this process's terminal session.
  EXPECT_NE(parts[2], std::to_string(::getsid(0)));
  EXPECT_EQ(parts[3], "/dev/null");
  EXPECT_EQ(parts[4], "/dev/null");
  EXPECT_EQ(parts[5], std::filesystem::canonical(dir.path()).string());
}

TEST(SpawnDetached, StartFailuresAreOsErrors) {
  TempDir dir = TempDir::create();
  const auto no_format = dir.path() / "no-format";
  // The file is executable but neither a binary nor a script with an interpreter line. The execvp
  // family would hand such a file to a shell; here the exec error has to reach the caller.
  std::ofstream(no_format) << "\x01\x02 not a program";
  std::filesystem::permissions(no_format, std::filesystem::perms::owner_all);
  struct Case {
    std::string program;
    const char* text;
  };
  const Case cases[] = {
      {(dir.path() / "absent").string(), "No such file or directory (os error 2)"},
      {no_format.string(), "Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    DetachedOptions o;
    o.argv = {c.program};
    try {
      spawn_detached(o);
      ADD_FAILURE() << c.program;
    } catch (const OsError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(FindExecutableOnPath, TakesAbsoluteEntriesOnly) {
  TempDir dir = TempDir::create();
  const auto first = dir.path() / "first";
  const auto second = dir.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  std::ofstream(first / "tool") << "#!/bin/sh\n";  // not executable: skipped
  std::ofstream(second / "tool") << "#!/bin/sh\n";
  std::filesystem::permissions(second / "tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(second / "dir-tool");
  const std::string abs = first.string() + ":" + second.string();
  EXPECT_EQ(find_executable_on_path("tool", abs), second / "tool");
  // Folders usually carry the execute permission too, so that bit alone must not make one a
  // program.
  EXPECT_EQ(find_executable_on_path("dir-tool", abs), std::nullopt);
  // Joined to "first" this would lead to the startable second/tool, so the refusal is due to the
  // slash in the name and not to a missing file.
  EXPECT_EQ(find_executable_on_path("../second/tool", first.string()), std::nullopt);

  // Relative and empty entries would search the current folder.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(second);
  // The current folder now holds a startable "tool", so both the empty entry and "." would find it
  // if they were searched.
  EXPECT_EQ(find_executable_on_path("tool", ":.:second"), std::nullopt);
  // The two empty entries are passed over, and the trailing slash of the absolute one does not end
  // up doubled in the result.
  EXPECT_EQ(find_executable_on_path("tool", "::" + second.string() + "/"), second / "tool");
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  std::filesystem::current_path(old);
}

// The per-user copy wins only when it could be started; anything else there falls through to
// PATH, and a HOME that is not absolute is never joined to.
TEST(FindUserOrPathExecutable, PrefersAStartablePerUserCopy) {
  TempDir dir = TempDir::create();
  const auto home = dir.path() / "home";
  const auto own_bin = home / ".local" / "bin";
  const auto on_path = dir.path() / "bin";
  std::filesystem::create_directories(own_bin);
  std::filesystem::create_directories(on_path);
  std::ofstream(on_path / "tool") << "#!/bin/sh\n";
  std::filesystem::permissions(on_path / "tool", std::filesystem::perms::owner_all);
  testing::ScopedEnv path_env("PATH", on_path.c_str());
  testing::ScopedEnv home_env("HOME", home.c_str());

  EXPECT_EQ(find_user_or_path_executable("tool"), on_path / "tool");  // no per-user copy
  std::filesystem::create_directories(own_bin / "tool");
  EXPECT_EQ(find_user_or_path_executable("tool"), on_path / "tool");  // a folder by that name
  // The folder has to go before a file can take its name; only then can the missing permission be
  // tested by itself.
  std::filesystem::remove(own_bin / "tool");
  std::ofstream(own_bin / "tool") << "#!/bin/sh\n";
  EXPECT_EQ(find_user_or_path_executable("tool"), on_path / "tool");  // not executable
  std::filesystem::permissions(own_bin / "tool", std::filesystem::perms::owner_all);
  EXPECT_EQ(find_user_or_path_executable("tool"), own_bin / "tool");
  // By now ~/.local/bin/../bin/tool leads to a startable file, and so does the same path from the
  // folder on PATH. The name is refused for its slash in both places.
  EXPECT_EQ(find_user_or_path_executable("../bin/tool"), std::nullopt);
  EXPECT_EQ(find_user_or_path_executable("missing"), std::nullopt);

  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // From the current folder "home" would lead to the startable per-user copy, so getting the one
  // on PATH shows that the relative HOME was not used.
  testing::ScopedEnv relative_home("HOME", "home");
  EXPECT_EQ(find_user_or_path_executable("tool"), on_path / "tool");
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace tallow::base
