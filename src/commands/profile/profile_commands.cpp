/*
 * Switches, unloads and reports the active data profile. The active profile lives in two places,
 * the connection in DbState and the key and folder in ProfileState, and the code here changes both
 * as one step. Changes are serialized by change_mutex, which is taken before the DbState lock;
 * keep that order, since taking them the other way round could deadlock.
 */
#include "commands/profile/profile_commands.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "commands/profile/staging.h"
#include "data_root/data_root.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/state.h"
#include "seed/seed.h"

namespace tallow::commands::profile {

namespace fs = std::filesystem;

namespace {

// Warnings of the profile commands. No log sink is installed, so they go to standard error like
// the seed's own lines.
void warn(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Turns a poisoned lock into a database error, so callers see the same kind of failure as for
// other database trouble.
db::DbState::Guard lock_for_swap(db::DbState& db) {
  try {
    return db.lock();
  } catch (const app::PoisonError&) {
    throw db::DbError::io("db lock poisoned");
  }
}

}  // namespace

// Does not take change_mutex itself; switch_data_profile and bind_pending_legacy hold it around
// the call.
void install_profile_database(db::DbState& db, ProfileState& profile, sqlite::Connection next,
                              const std::string& key, const fs::path& dir, bool seed) {
  db::DbState::Guard guard = lock_for_swap(db);  // `next` is closed on the way out if this throws
  {
    // The previous connection is closed here, while the lock is held.
    sqlite::Connection old = std::exchange(*guard, std::move(next));
  }
  // Each seed has its own try block, so the template library is still attempted when the workspace
  // seed throws an Error. Such a failure is only a warning and the switch goes on.
  if (seed) {
    try {
      seed::seed_default_workspace(*guard, dir);
    } catch (const Error& e) {
      warn(fmt::format("[profile] seed failed for {}: {}\n", key, e.text()));
    }
    try {
      seed::seed_default_template_library(*guard, dir);
    } catch (const Error& e) {
      warn(fmt::format("[profile] seed template library failed for {}: {}\n", key, e.text()));
    }
  }
  // Runs while the guard is still held, so code that reads the profile under the DbState lock
  // finds the folder that belongs to the connection.
  set_profile_state_active(profile, key, dir);
}

SwitchProfileReply switch_data_profile(app::App& app, db::DbState& db, ProfileState& profile,
                                       const SwitchProfileRequest& req) {
  validate_profile_key(req.profile_key);
  const fs::path root = data_root::data_root_of(app.state());
  std::lock_guard change(profile.change_mutex);

  const fs::path dir = root / "profiles" / req.profile_key;
  try {
    data_root::ensure_data_root(root);
  } catch (const base::OsError& e) {
    throw Error(e.text());
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(base::os_error_text(ec.value()));

  // Judged before the database below is created: afterwards the folder always holds data.
  const bool pending = has_pending_legacy_data(root) && !present(legacy_bound_marker_path(root)) &&
                       profile_folder_has_no_data(dir);

  // The new database is opened before the function is entered, so a failed open leaves the
  // previous profile in use.
  install_profile_database(db, profile, db::open_profile_database(dir), req.profile_key, dir, true);
  return SwitchProfileReply{true, pending};
}

void unload_data_profile(db::DbState& db, ProfileState& profile) {
  std::lock_guard change(profile.change_mutex);
  // Opened before the lock and the swap, so a failure here leaves the loaded profile untouched.
  sqlite::Connection empty = db::open_in_memory_database();
  db::DbState::Guard guard = lock_for_swap(db);
  {
    sqlite::Connection old = std::exchange(*guard, std::move(empty));
  }
  clear_profile_state(profile);
}

ActiveProfileReply get_active_profile(ProfileState& profile) { return ActiveProfileReply{read_active_profile_key(profile)}; }

// Answers the active profile's folder, not the root that contains the profiles.
std::string get_data_root(app::App& app) {
  const fs::path dir = require_active_profile_dir(app);
  if (!base::is_valid_utf8(dir.native())) {
    throw Error(fmt::format("data_root 路径包含非 UTF-8 字符: {}", data_root::display_path(dir)));
  }
  return dir.native();
}

}  // namespace tallow::commands::profile
