/*
 * Reports whether unbound legacy data is waiting and moves it into a profile on request. A bind
 * checks the marker, the pending data and the target folder, then moves the files, writes the
 * marker and finally makes the profile active.
 */
#include "commands/profile/pending_legacy.h"

#include <mutex>
#include <system_error>

#include "app/app.h"
#include "base/error.h"
#include "base/fs.h"
#include "commands/profile/profile_commands.h"
#include "commands/profile/staging.h"
#include "data_root/data_root.h"
#include "db/connection.h"
#include "db/state.h"

namespace tallow::commands::profile {

namespace fs = std::filesystem;

namespace {

// Errors do not throw, and since status follows links, a dangling link counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

LegacyBindingStatus has_pending_legacy(app::App& app) {
  const fs::path root = data_root::data_root_of(app.state());
  return LegacyBindingStatus{has_pending_legacy_data(root), present(legacy_bound_marker_path(root))};
}

BindLegacyReply bind_pending_legacy(app::App& app, db::DbState& db, ProfileState& profile,
                                    const BindLegacyRequest& req) {
  validate_profile_key(req.profile_key);
  const fs::path root = data_root::data_root_of(app.state());
  // Held from the checks to the swap, so a profile switch or unload cannot come between them.
  std::lock_guard change(profile.change_mutex);

  const fs::path marker = legacy_bound_marker_path(root);
  if (present(marker)) return BindLegacyReply{false};
  if (!has_pending_legacy_data(root)) return BindLegacyReply{false};

  const fs::path dir = root / "profiles" / req.profile_key;
  if (!profile_folder_has_no_data(dir)) throw Error("当前账户已有本地数据，无法绑定旧数据");

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(base::os_error_text(ec.value()));

  const fs::path pending = pending_legacy_dir(root);
  if (present(pending / "index.sqlite")) move_database_file(pending / "index.sqlite", dir / "index.sqlite");
  if (present(pending / "workspaces")) {
    fs::rename(pending / "workspaces", dir / "workspaces", ec);
    if (ec) throw Error(base::os_error_text(ec.value()));
  }
  // Written only after both moves have succeeded, so a failed move never leaves the data marked as
  // bound.
  try {
    base::write_file_atomic(marker, req.profile_key);
  } catch (const base::OsError& e) {
    throw Error(e.text());
  }

  // Opened after the moves, when the legacy files are already in place. Seeding is off because the
  // profile takes over the legacy contents.
  install_profile_database(db, profile, db::open_profile_database(dir), req.profile_key, dir, false);
  return BindLegacyReply{true};
}

}  // namespace tallow::commands::profile
