/*
 * Brings the application state from empty to ready for commands, and kills the backend child when
 * the program exits. The work goes through a table of replaceable functions: default_startup_steps
 * fills it with the storage and profile calls, and setup_application_state runs it in a fixed
 * order, turning a thrown Error into a dialog and an exit code. The data root found first is
 * passed to staging and is also the folder for crash log entries. Set-up leaves an empty
 * SidecarSlot in the managed state, and handle_run_event later takes whatever child it holds.
 */
#include "desktop/startup.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/crash_log.h"
#include "base/fs.h"
#include "commands/ai/register.h"
#include "commands/browser/register.h"
#include "commands/search/register.h"
#include "desktop/managed_state.h"
#include "desktop/storage_steps.h"
#include "platform/linux/proc_process_table.h"
#include "platform/system/app_exit.h"
#include "profiles/boot_reads.h"

namespace tallow::desktop {

std::string data_root_failure_text(std::string_view detail) {
  return fmt::format(
      "Tallowmere 启动失败:无法定位用户数据目录\n\n详情:{}\n\n请联系管理员或重新安装。", detail);
}

std::string staging_failure_text(std::string_view detail) {
  return fmt::format("Tallowmere 启动失败:数据目录迁移错误\n\n详情:{}\n\n请联系管理员。", detail);
}

std::string database_failure_text(std::string_view detail) {
  return fmt::format("Tallowmere 启动失败:数据库初始化错误\n\n详情:{}\n\n请联系管理员或重装。",
                     detail);
}

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.resolve_data_root = [](app::AppState& state) {
    return storage::resolve_and_keep_data_root(state);
  };
  steps.stage_legacy_root_data = [](const std::filesystem::path& root) {
    storage::stage_legacy_root_data_for_profiles(root);
  };
  steps.register_profile_state = [](app::AppState& state) {
    storage::register_empty_profile_state(state);
  };
  // Shared by the two steps (and every copy of them): the database the first one started.
  auto early = std::make_shared<std::shared_ptr<storage::PendingDatabase>>();
  // Writes through the outer pointer, which all copies of the steps share. Capturing the inner
  // pointer by value would leave the open step holding its own null.
  steps.prepare_database = [early] { *early = storage::begin_opening_in_memory_database(); };
  steps.open_and_register_database = [early](app::AppState& state) {
    // The pointer is still null when prepare_database was never run; the database is then opened
    // here, on the calling thread.
    storage::open_and_register_in_memory_database(state, early->get());
  };
  steps.begin_boot_reads = [](app::App& app) {
    profiles::start_boot_reads(app, std::string(profiles::kStartupProfileKey));
  };
  steps.append_crash_log = [](const std::filesystem::path& folder, std::string_view text) {
    app::append_crash_log(folder, text);
  };
  return steps;
}

void show_startup_error_dialog(platform::Host& host, std::string_view text) {
  if (host.can_show_dialogs()) {
    host.show_error_box(kStartupErrorCaption, text);
    return;
  }
  std::string out = fmt::format("{}\n{}\n", kStartupErrorCaption, text);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

namespace {

// Called from the catch blocks of setup_application_state. An exception escaping here would skip
// the dialog and reach run(), which quits with 101 instead of the failed step's own code.
void append_crash_log_ignoring_failure(const StartupSteps& steps,
                                       const std::filesystem::path& folder, std::string_view text) {
  if (!steps.append_crash_log) return;
  try {
    steps.append_crash_log(folder, text);
  } catch (...) {
    // The crash log is best effort: the dialog and the exit code are the same without it.
  }
}

// The application's exit through the host's main loop, as closing the window would end it.
class HostExit final : public platform::AppExit {
 public:
  // Keeps only a reference, so the host must outlive the state that holds this object.
  explicit HostExit(platform::Host& host) : host_(host) {}
  void request_exit(int code) override { host_.quit(code); }

 private:
  platform::Host& host_;
};

}  // namespace

void register_desktop_services(app::AppState& state, platform::Host& host) {
  state.manage<platform::DesktopShell>(host.desktop_shell());
  state.manage<platform::FileClipboard>(host.file_clipboard());
  state.manage<platform::AppExit>(std::make_shared<HostExit>(host));
  state.manage<platform::ProcessTable>(platform::make_proc_process_table());
}

// Only tallow::Error is turned into a step's exit code; any other exception passes through to
// run(), which reports it and quits with 101. For example, an Error from staging is written to the
// crash log in the data root, shown in the dialog and answered with 4, and no profile or database
// state is registered.
std::optional<int> setup_application_state(app::App& app, platform::Host& host,
                                           const StartupSteps& steps) {
  // Comes first so that later steps can already emit. When run() has set an observing sink before
  // this, that one stays, as the first sink set is kept.
  app.set_event_sink(host);

  std::filesystem::path data_root;
  try {
    data_root = steps.resolve_data_root(app.state());
  } catch (const Error& e) {
    // No crash log entry here: without a data root there is no folder to write it to.
    show_startup_error_dialog(host, data_root_failure_text(e.text()));
    return kExitDataRoot;
  }

  try {
    steps.stage_legacy_root_data(data_root);
  } catch (const Error& e) {
    const std::string text = staging_failure_text(e.text());
    append_crash_log_ignoring_failure(steps, data_root, text);
    show_startup_error_dialog(host, text);
    return kExitStaging;
  }

  // Stands outside the try blocks, so a failure here has no dialog or code of its own.
  steps.register_profile_state(app.state());

  try {
    steps.open_and_register_database(app.state());
  } catch (const Error& e) {
    const std::string text = database_failure_text(e.text());
    append_crash_log_ignoring_failure(steps, data_root, text);
    show_startup_error_dialog(host, text);
    return kExitDatabase;
  }

  // Starts out empty. An exit event before this point finds no slot, and one before a child is
  // stored finds nothing to kill.
  app.state().manage(std::make_shared<SidecarSlot>());
  register_desktop_services(app.state(), host);
  commands::browser::manage_browser_state(app);
  commands::search::manage_search_state(app);
  commands::ai::manage_ai_state(app);
  profiles::manage_boot_reads(app);
  // Must follow the registrations above, since the reads run off the main loop and may need that
  // state at once.
  if (steps.begin_boot_reads) steps.begin_boot_reads(app);
  return std::nullopt;
}

void handle_run_event(app::AppState& state, platform::RunEvent event, const LogSink& log) {
  if (event != platform::RunEvent::ExitRequested && event != platform::RunEvent::Exit) return;
  SidecarSlot* slot = state.try_get<SidecarSlot>();
  if (slot == nullptr) return;
  std::optional<SidecarChild> child;
  try {
    // The guard lives to the end of the try block, so the kill, the log call and the close all
    // happen with the slot locked.
    auto guard = slot->child.lock();
    // Empties the slot while taking the child, so if ExitRequested is followed by Exit, the second
    // event returns below and the process id is signalled only once.
    child = std::exchange(*guard, std::nullopt);
    if (!child) return;
    const pid_t pid = child->pid;
    if (::kill(pid, SIGKILL) == 0) {
      if (log)
        log(LogLevel::Info, kLogTarget,
            fmt::format("tallowmere-backend sidecar 已 kill PID={}", pid));
    } else {
      // Saved at once, because the formatting and logging below may overwrite errno.
      const int err = errno;
      if (log) {
        log(LogLevel::Error, kLogTarget,
            fmt::format("kill sidecar PID={} 失败: {}", pid, base::os_error_text(err)));
      }
    }
    // Done whether or not the kill succeeded; a negative descriptor means there is no pipe to
    // close.
    if (child->stdin_fd >= 0) ::close(child->stdin_fd);
  } catch (const app::PoisonError&) {
    // A poisoned slot is left alone; the exit goes on.
  }
}

}  // namespace tallow::desktop
