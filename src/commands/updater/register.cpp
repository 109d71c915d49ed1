/*
 * Binds the update functions to the command names and argument keys that the interface calls. The
 * registry supplies each handler's parameters from the app handle, shared state or the call's
 * named arguments, in the order listed at registration. The check and the download are registered
 * as async, the launch and the folder command as sync.
 */
#include "commands/updater/register.h"

#include "app/app.h"
#include "data_root/data_root.h"
#include "platform/system/app_exit.h"
#include "platform/system/desktop_shell.h"
#include "updates/installer_download.h"
#include "updates/installer_launch.h"
#include "updates/update_check.h"

namespace tallow::commands::updater {

namespace {

using data_root::DataRootState;

// Adapts the flat command arguments to the request record of updates::download_installer, and
// forwards each progress report as an event whose payload is JSON text.
updates::DownloadInstallerResult download_installer_cmd(app::App& app, const DataRootState& root,
                                                        const std::string& url,
                                                        const std::string& expected_sha256,
                                                        std::uint64_t expected_size,
                                                        const std::string& filename) {
  return updates::download_installer(root.path(), {url, expected_sha256, expected_size, filename},
                                     [&app](const updates::UpdateDownloadProgress& progress) {
                                       // The callback holds the app by reference, so the app must
                                       // outlive the download.
                                       app.emit("tm-update-download-progress",
                                                json::to_text(progress));
                                     });
}

}  // namespace

void register_updater_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  r.add_async("check_for_update", &updates::check_for_update,
              arg<updates::VersionCheckInvokeRequest>("req"));
  // The bindings follow the handler's parameter order. The address, the checksum and the file name
  // are all strings, so swapping two of them would still compile and pass the wrong values.
  r.add_async("download_installer", &download_installer_cmd, app::app_handle(),
              state<DataRootState>("dataRoot"), arg<std::string>("url"),
              arg<std::string>("expectedSha256"), arg<std::uint64_t>("expectedSize"),
              arg<std::string>("filename"));
  r.add_sync(
      "launch_installer",
      [](app::App& app, platform::AppExit& exit, const std::string& path,
         const std::optional<updates::InstallerReportContext>& report) {
        // The install target is looked up through the app's state with try_get when the command
        // runs, instead of being bound as a state parameter like the exit handle.
        updates::launch_installer(exit, app.state().try_get<updates::InstallTarget>(), path,
                                  report);
      },
      app::app_handle(), state<platform::AppExit>("exit"), arg<std::string>("path"),
      arg<std::optional<updates::InstallerReportContext>>("reportCtx"));
  r.add_sync(
      "open_updates_dir",
      [](const DataRootState& root, platform::DesktopShell& shell) {
        return updates::open_updates_folder(root.path(), shell);
      },
      state<DataRootState>("dataRoot"), state<platform::DesktopShell>("shell"));
}

}  // namespace tallow::commands::updater
