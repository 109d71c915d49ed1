/*
 * Moves a database and workspaces lying directly in the data root into a staging folder, and
 * answers whether data waits there or a profile folder is still free to take it. The start-up step
 * runs at most once to completion, guarded by a marker file; bind_pending_legacy later uses the
 * same path helpers and move_database_file to take the data out.
 */
#include "profiles/staging.h"

#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "data_root/data_root.h"
#include "sqlite/sqlite.h"

namespace tallow::profiles {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMigratedMarker = ".migrated-v101";

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

[[noreturn]] void throw_os(const std::error_code& ec) {
  throw Error(base::os_error_text(ec.value()));
}

void rename_or_throw(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw_os(ec);
}

// Looks at the entry itself, so a link whose target is gone still counts as existing, whereas
// present() would report it absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

fs::path pending_legacy_dir(const fs::path& data_root) {
  return data_root / "profiles" / "_pending-legacy";
}

fs::path legacy_bound_marker_path(const fs::path& data_root) {
  return data_root / "profiles" / ".legacy-bound";
}

bool has_pending_legacy_data(const fs::path& data_root) {
  const fs::path pending = pending_legacy_dir(data_root);
  // Presence is enough: an empty `workspaces` folder also counts as waiting data.
  return present(pending / "index.sqlite") || present(pending / "workspaces");
}

bool profile_folder_has_no_data(const fs::path& profile_dir) {
  if (present(profile_dir / "index.sqlite")) return false;
  const fs::path workspaces = profile_dir / "workspaces";
  if (!present(workspaces)) return true;
  return data_root::directory_is_empty(workspaces);
}

void move_database_file(const fs::path& from, const fs::path& to) {
  try {
    // The connection lives only inside this block, so it is closed before the file is renamed.
    sqlite::Connection conn = sqlite::Connection::open(from);
    conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
  } catch (const Error&) {
    // A damaged or locked file is moved as it is; its log travels with it below.
  }
  rename_or_throw(from, to);
  // SQLite finds the log by the database's name plus a suffix, so index.sqlite-wal has to follow
  // its file or changes still in it would be lost.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path side = from;
    side += suffix;
    if (!exists_no_follow(side)) continue;
    fs::path side_to = to;
    side_to += suffix;
    rename_or_throw(side, side_to);
  }
}

void stage_legacy_root_data_for_profiles(const fs::path& data_root) {
  const fs::path profiles = data_root / "profiles";
  data_root::ensure_profile_folder(data_root, profiles);
  std::error_code ec;

  // Once the marker exists, files that turn up in the data root later are left alone.
  const fs::path marker = profiles / kMigratedMarker;
  if (present(marker)) return;

  auto write_marker = [&] { base::write_file_atomic(marker, "1"); };

  const fs::path db = data_root / "index.sqlite";
  const fs::path workspaces = data_root / "workspaces";
  // With data already staged nothing is moved, so the waiting files are not overwritten.
  if ((!present(db) && !present(workspaces)) || has_pending_legacy_data(data_root)) {
    write_marker();
    return;
  }

  const fs::path pending = pending_legacy_dir(data_root);
  fs::create_directories(pending, ec);
  if (ec) throw_os(ec);
  if (present(db)) move_database_file(db, pending / "index.sqlite");
  if (present(workspaces)) rename_or_throw(workspaces, pending / "workspaces");
  write_marker();
}

}  // namespace tallow::profiles
