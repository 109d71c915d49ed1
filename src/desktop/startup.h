#pragma once
// The set-up step that prepares everything commands rely on before the interface can call any of
// them, the start-up error dialog, and the exit handler that ends the backend child. Each step that
// reaches the disk or the database is a replaceable function, so the sequence can be run by tests
// on a fake host; every failure answers the exit code instead of ending the process here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "platform/host.h"

namespace tallow::desktop {

inline constexpr std::string_view kStartupErrorCaption = "Tallowmere 启动失败";

inline constexpr int kExitDataRoot = 1;
inline constexpr int kExitStaging = 4;
inline constexpr int kExitDatabase = 2;
inline constexpr int kExitFatal = 101;

// The dialog texts: prefix, the failing step's error text, suffix.
std::string data_root_failure_text(std::string_view detail);
std::string staging_failure_text(std::string_view detail);
std::string database_failure_text(std::string_view detail);

// The steps of the set-up that reach outside the process. Each reports failure by throwing
// tallow::Error whose text is the step's error text.
struct StartupSteps {
  // Resolves the data root and keeps it in the application state.
  std::function<std::filesystem::path(app::AppState&)> resolve_data_root;
  std::function<void(const std::filesystem::path& data_root)> stage_legacy_root_data;
  // Registers an empty ProfileState.
  std::function<void(app::AppState&)> register_profile_state;
  // Opens the in-memory database with the full schema and registers DbState holding it; throws
  // with the database error's display text.
  std::function<void(app::AppState&)> open_and_register_database;
  // Starts the work of open_and_register_database on a thread of its own, so it runs while the
  // host and the page start; that step then waits for it. Called once before the host is made;
  // may be empty.
  std::function<void()> prepare_database;
  // Starts, off the main loop, the reads the interface makes first at start (the start-up
  // profile's switch, its workspaces, the first workspace's root listing), so get_boot_state can
  // answer them together once the page asks. Runs last in the set-up; may be empty (the interface
  // then makes those calls itself).
  std::function<void(app::App&)> begin_boot_reads;
  // Appends an entry to the crash log in a folder; its failures are ignored by the caller.
  std::function<void(const std::filesystem::path& folder, std::string_view text)> append_crash_log;
};

// The program's own steps.
StartupSteps default_startup_steps();

// Shows the start-up error dialog (caption kStartupErrorCaption) and returns when it was closed;
// without a display, the caption and text go to the standard error stream.
void show_startup_error_dialog(platform::Host& host, std::string_view text);

// Registers the host's desktop shell and clipboard and the application's exit as managed state.
void register_desktop_services(app::AppState& state, platform::Host& host);

// The set-up step: stores the host as the application handle (the event sink), resolves the data
// root, stages pre-profile data, registers ProfileState, the in-memory DbState, SidecarSlot,
// BrowserTabsState, the desktop services and BootReads, in this order, then begins the boot
// reads. Answers nothing on success, or the exit code after the failure's dialog was closed (1 data
// root, 4 staging, 2 database); nothing after the failing step runs.
std::optional<int> setup_application_state(app::App& app, platform::Host& host,
                                           const StartupSteps& steps);

enum class LogLevel { Error, Warn, Info, Debug, Trace };
// Receives log records (level, target, text). The program installs none by default.
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view text)>;

inline constexpr std::string_view kLogTarget = "tallowmere_explorer_lib";

// Ends the backend child held in SidecarSlot on the first exit event; any other event, a missing
// or poisoned slot, or an empty slot does nothing. Never vetoes the exit.
void handle_run_event(app::AppState& state, platform::RunEvent event, const LogSink& log = {});

}  // namespace tallow::desktop
