#include "profiles/pending_legacy.h"
#include "profiles/storage_setup.h"

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "base/error.h"
#include "base/fs.h"
#include "data_root/data_root.h"
#include "data_root/workspace_layout.h"
#include "db/connection.h"
#include "db/state.h"
#include "profiles/activation.h"
#include "profiles/staging.h"

namespace tallow::profiles {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Removes the seeded database (with its -wal and -shm) and the seeded workspace and library
// folders of a released fresh profile, then `workspaces` itself once empty. Throws Error.
void remove_seed_files(const fs::path& dir, const std::vector<std::string>& folders) {
  std::error_code ec;
  for (const char* name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"}) {
    fs::remove(dir / name, ec);
    if (ec) throw Error(base::os_error_text(ec.value()));
  }
  for (const std::string& id : folders) {
    if (!data_root::is_safe_path_id(id)) continue;
    fs::remove_all(dir / "workspaces" / id, ec);
    if (ec) throw Error(base::os_error_text(ec.value()));
  }
  fs::remove(dir / "workspaces", ec);  // fails, leaving it, when something else appeared there
}

}  // namespace

LegacyBindingStatus has_pending_legacy(app::App& app) {
  const fs::path root = data_root_of(app.state());
  return LegacyBindingStatus{has_pending_legacy_data(root),
                             present(legacy_bound_marker_path(root))};
}

BindLegacyReply bind_pending_legacy(app::App& app, db::DbState& db, ProfileState& profile,
                                    const BindLegacyRequest& req) {
  const auto began = std::chrono::system_clock::now();
  validate_profile_key(req.profile_key);
  const fs::path root = data_root_of(app.state());
  std::lock_guard change(profile.change_mutex);

  const fs::path marker = legacy_bound_marker_path(root);
  if (present(marker)) return BindLegacyReply{false};
  if (!has_pending_legacy_data(root)) return BindLegacyReply{false};

  const fs::path dir = root / "profiles" / req.profile_key;
  // The switch that offered the staged data has already seeded the profile; while the profile
  // holds nothing else, its seed gives way to the staged data.
  bool released = false;
  if (!profile_folder_has_no_data(dir)) {
    released = release_fresh_profile(db, profile, req.profile_key, dir);
    if (!released) throw Error("当前账户已有本地数据，无法绑定旧数据");
  }

  try {
    if (released) remove_seed_files(dir, profile.fresh->seed_folders);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error(base::os_error_text(ec.value()));

    const fs::path pending = pending_legacy_dir(root);
    if (present(pending / "index.sqlite"))
      move_database_file(pending / "index.sqlite", dir / "index.sqlite");
    if (present(pending / "workspaces")) {
      fs::rename(pending / "workspaces", dir / "workspaces", ec);
      if (ec) throw Error(base::os_error_text(ec.value()));
    }
    base::write_file_atomic(marker, req.profile_key);

    install_profile_database(db, profile, db::open_profile_database(dir), req.profile_key, dir,
                             false);
    // The staged folders arrived just now, whether or not the profile was swept before.
    start_recovery_pass(app, profile, db, dir, began, TempSweep::Always);
  } catch (const Error&) {
    // The released profile was active before this bind: put back whatever its folder now holds
    // (seeding it again if its database is gone), so a failed bind does not sign the user out.
    if (released) {
      try {
        const bool reseed = !present(dir / "index.sqlite");
        install_profile_database(db, profile, db::open_profile_database(dir), req.profile_key, dir,
                                 reseed);
      } catch (const Error&) {}
    }
    throw;
  }
  return BindLegacyReply{true};
}

}  // namespace tallow::profiles
