/*
 * Feeds host run events by hand to `handle_run_event` and checks what becomes of a real child
 * process. `HeldChild` spawns a `sleep`, registers a `SidecarSlot` with an `AppState` and puts the
 * child in it; `Recorder` collects the log lines. The tests then compare the log, the slot and the
 * child's wait status, for a live child, a dead one and none at all.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state.h"
#include "desktop/managed_state.h"
#include "desktop/startup.h"

extern char** environ;

namespace tallow::desktop {
namespace {

struct Record {
  LogLevel level;
  std::string target;
  std::string text;
};

// The sink captures `this`, so a `Recorder` must stay in place while its sink is in use. The views
// are copied into strings because they may not outlive the call.
struct Recorder {
  std::vector<Record> records;
  LogSink sink() {
    return [this](LogLevel l, std::string_view t, std::string_view x) {
      records.push_back(Record{l, std::string(t), std::string(x)});
    };
  }
};

// The child reads the pipe as its standard input. The parent closes its read end and hands the
// write end to the caller, who then owns it.
pid_t spawn_sleeper(int* stdin_write_end) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // Without this the child would hold a write end of its own standard input and could never see it
  // close.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char arg0[] = "sleep";
  char arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  *stdin_write_end = fds[1];
  return pid;
}

// Application state whose SidecarSlot holds a running child.
struct HeldChild {
  app::AppState state;
  std::shared_ptr<SidecarSlot> slot = std::make_shared<SidecarSlot>();
  pid_t pid = -1;

  HeldChild() {
    int stdin_fd = -1;
    pid = spawn_sleeper(&stdin_fd);
    state.manage(slot);
    *slot->child.lock() = SidecarChild{pid, stdin_fd};
  }
};

TEST(RunEvent, TheFirstExitEventKillsTheHeldChildOnce) {
  HeldChild held;
  app::AppState& state = held.state;
  const pid_t pid = held.pid;

  Recorder log;
  handle_run_event(state, platform::RunEvent::Ready, log.sink());
  EXPECT_TRUE(log.records.empty());
  handle_run_event(state, platform::RunEvent::ExitRequested, log.sink());
  // Both exit events arrive in a normal shutdown. The single record below shows that the second
  // one found the slot already empty.
  handle_run_event(state, platform::RunEvent::Exit, log.sink());

  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, LogLevel::Info);
  EXPECT_EQ(log.records[0].target, "tallowmere_explorer_lib");
  EXPECT_EQ(log.records[0].text, "tallowmere-backend sidecar 已 kill PID=" + std::to_string(pid));
  EXPECT_FALSE(held.slot->child.lock()->has_value());

  int status = 0;
  // The child is still there to be waited for, so the status tells which signal ended it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(RunEvent, FailedKillIsLoggedAsAnError) {
  HeldChild held;
  const pid_t pid = held.pid;
  kill(pid, SIGKILL);
  // A killed child that nobody has waited for still accepts signals, so without this wait the
  // later kill would succeed.
  waitpid(pid, nullptr, 0);  // gone: the kill at exit finds no such process

  Recorder log;
  handle_run_event(held.state, platform::RunEvent::ExitRequested, log.sink());
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, LogLevel::Error);
  EXPECT_EQ(log.records[0].text,
            "kill sidecar PID=" + std::to_string(pid) + " 失败: No such process (os error 3)");
}

TEST(RunEvent, NothingHappensWithoutAChild) {
  Recorder log;
  app::AppState unregistered;
  handle_run_event(unregistered, platform::RunEvent::Exit, log.sink());

  app::AppState empty;
  empty.manage(std::make_shared<SidecarSlot>());
  handle_run_event(empty, platform::RunEvent::ExitRequested, log.sink());

  app::AppState poisoned;
  auto slot = std::make_shared<SidecarSlot>();
  poisoned.manage(slot);
  try {
    // Unwinding releases the guard while the exception is in flight. After
    // `settle_suspect_locks(true)` the lock reports itself poisoned.
    auto guard = slot->child.lock();
    throw std::runtime_error("a task failed while holding the slot");
  } catch (const std::runtime_error&) {
    app::settle_suspect_locks(true);
  }
  ASSERT_TRUE(slot->child.is_poisoned());
  handle_run_event(poisoned, platform::RunEvent::Exit, log.sink());
  EXPECT_TRUE(log.records.empty());
}

}  // namespace
}  // namespace tallow::desktop
