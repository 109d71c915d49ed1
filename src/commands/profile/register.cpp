/*
 * Binds the command names of storage and profiles to the functions that do the work, with a
 * descriptor for each parameter that says whether it is the app handle, a shared state or a named
 * argument of the call. Nothing runs here beyond filling the registry.
 */
#include "commands/profile/register.h"

#include "app/app.h"
#include "commands/profile/legacy_state_command.h"
#include "db/state.h"
#include "legacy_import/legacy_import_report.h"
#include "profiles/activation.h"
#include "profiles/boot_reads.h"
#include "profiles/db_health.h"
#include "profiles/pending_legacy.h"

namespace tallow::commands::profile {

void register_profile_commands(app::CommandRegistry& r) {
  using app::app_handle;
  using app::arg;
  using app::state;
  using namespace profiles;

  // Like the switch and the unload below, this takes both DbState and ProfileState and is
  // registered as async.
  r.add_async("bind_pending_legacy", &bind_pending_legacy, app_handle(),
              state<db::DbState>("state"), state<ProfileState>("profile"),
              arg<BindLegacyRequest>("req"));
  // The command name differs from the function's: the caller asks for get_boot_state and
  // take_boot_reads answers.
  r.add_async("get_boot_state", &take_boot_reads, state<BootReads>("reads"),
              state<db::DbState>("state"), arg<std::string>("profileKey"));
  r.add_sync("db_health", &check_index_database_health, app_handle(), state<db::DbState>("state"));
  r.add_sync("get_active_profile", &get_active_profile, state<ProfileState>("profile"));
  r.add_sync("get_data_root", &get_data_root, app_handle());
  r.add_sync("has_pending_legacy", &has_pending_legacy, app_handle());
  // sourcePath is optional, so migrate_legacy_state has to handle a call that names no source.
  r.add_sync("migrate_legacy_state", &migrate_legacy_state, app_handle(),
             state<db::DbState>("state"), arg<std::optional<std::string>>("sourcePath"));
  r.add_async("switch_data_profile", &switch_data_profile, app_handle(),
              state<db::DbState>("state"), state<ProfileState>("profile"),
              arg<SwitchProfileRequest>("req"));
  r.add_async("unload_data_profile", &unload_data_profile, state<db::DbState>("state"),
              state<ProfileState>("profile"));
}

}  // namespace tallow::commands::profile
