/*
 * Lists the backup files beside a resource's stored file and copies a chosen one back over it.
 * Both entry points take the active profile's folder, lock the database and turn the resource row
 * into a BackupDir, whose stem and extension decide which file names count as backups. A restore
 * first checks the given name, snapshots the current file, then copies the backup and at the end
 * updates the row and the manifests. That order matters: an error up to and including the snapshot
 * leaves the stored file as it was, while a failed row update after the copy does not undo it.
 */
#include "office/recovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/file_names.h"
#include "base/fs.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/resource_manifest.h"
#include "office/backup.h"
#include "sqlite/connection.h"

namespace tallow::office {

TALLOW_JSON_DEFINE_RECORD(BackupEntry, "BackupEntry", field("fileName", &BackupEntry::file_name),
                          field("sizeBytes", &BackupEntry::size_bytes),
                          field("modifiedAt", &BackupEntry::modified_at))

TALLOW_JSON_DEFINE_RECORD(BackupListing, "BackupListing",
                          field("originalFileName", &BackupListing::original_file_name),
                          field("backups", &BackupListing::backups))

TALLOW_JSON_DEFINE_RECORD(RestoreBackupResult, "RestoreBackupResult",
                          field("restored", &RestoreBackupResult::restored),
                          field("preRestoreSnapshot", &RestoreBackupResult::pre_restore_snapshot),
                          field("bytesRestored", &RestoreBackupResult::bytes_restored))

namespace {

namespace fs = std::filesystem;

// Where a resource's files lie and how its stored name splits; listing and restoring both build
// their name rules from this one value.
struct BackupDir {
  fs::path folder;
  std::string safe_name;  // the stored file's name
  NameParts parts;
};

// Looks the name up by resource and workspace together, so an id that belongs to another workspace
// is reported as not found. The folder is only computed here; callers test whether it or its files
// exist.
BackupDir resolve_resource_backup_dir(sqlite::Connection& conn, const fs::path& profile_dir,
                                      const std::string& workspace_id,
                                      const std::string& resource_id) {
  sqlite::Statement& stmt =
      conn.prepare_cached("SELECT name FROM resources WHERE id = ?1 AND workspace_id = ?2");
  std::string name;
  try {
    // Every Error from the query gets the same not-found prefix, with the database text after it.
    name = stmt.query_row([](sqlite::Statement& s) { return s.get<std::string>(0); }, resource_id,
                          workspace_id);
  } catch (const Error& e) {
    throw Error("找不到资源: " + e.text());
  }
  BackupDir dir;
  dir.folder = data_root::build_resource_blob_dir(profile_dir, workspace_id, resource_id);
  dir.safe_name = base::to_safe_file_name(name);
  // The split is made on the converted name, not the one in the row, because the backup prefix has
  // to match names as they stand on disk.
  dir.parts = split_file_name(dir.safe_name);
  return dir;
}

// Seconds are cut, not rounded: a file written 1.9 s after the 1970 epoch counts as 1.
std::string time_text(fs::file_time_type written) {
  // The epoch of the file clock is left to the implementation, so the time is moved to the system
  // clock before it is read as Unix seconds.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  if (since_epoch.count() < 0) return {};
  return base::format_utc_seconds_z(since_epoch.count());
}

std::string prefix_of(const BackupDir& dir) { return dir.parts.stem + ".bak-"; }

// Accepts only names of the form this resource's own backups have. For stem `report` and extension
// `docx` the name must begin with `report.bak-` and end with `.docx`; without an extension only
// the beginning is tested.
void check_backup_name(const BackupDir& dir, const std::string& name) {
  // The name is later joined to the blob folder, so both kinds of separator are refused on every
  // platform. Two dots in a row are refused anywhere, so `report.bak-1..docx` fails too.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    throw Error("backupFileName 含非法路径字符");
  }
  const std::string prefix = prefix_of(dir);
  if (name.rfind(prefix, 0) != 0) {
    throw Error(fmt::format("backupFileName 必须以 `{}` 开头,当前: {}", prefix, name));
  }
  const std::string& ext = dir.parts.extension;
  if (!ext.empty()) {
    const std::string suffix = "." + ext;
    // The length is tested first because the unsigned subtraction would wrap for a shorter name
    // and compare would then throw std::out_of_range.
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      throw Error(fmt::format("backupFileName 必须以 `.{}` 结尾,当前: {}", ext, name));
    }
  }
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Symbolic links are followed.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

BackupListing recovery_list_backups(const db::DbState& db, db::ProfileState& profile,
                                    const std::string& workspace_id,
                                    const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  const BackupDir dir = resolve_resource_backup_dir(*conn, profile_dir, workspace_id, resource_id);
  BackupListing listing{dir.safe_name, {}};
  std::error_code ec;
  // A resource without a folder still gets its file name back, with an empty list instead of an
  // error.
  if (!fs::is_directory(dir.folder, ec)) return listing;
  const std::string prefix = prefix_of(dir);
  fs::directory_iterator it(dir.folder, ec);
  if (ec) throw Error("read_dir 失败: " + base::os_error_text(ec.value()));
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code size_ec;
    std::error_code time_ec;
    // Anything that is not a regular file, such as a folder with a matching name, stays in the
    // list with size 0. The same 0 stands in when the size cannot be read.
    const std::uint64_t size = entry.is_regular_file(size_ec) ? entry.file_size(size_ec) : 0;
    const fs::file_time_type written = entry.last_write_time(time_ec);
    if (time_ec) continue;  // an entry gone while the folder was read
    listing.backups.push_back({name, size_ec ? 0 : size, time_text(written)});
  }
  // Times are compared as text, which works because year comes first and the fields have fixed
  // width. Empty times sort last, and the stable sort keeps the reading order among equal ones.
  std::stable_sort(listing.backups.begin(), listing.backups.end(),
                   [](const BackupEntry& a, const BackupEntry& b) {
                     return a.modified_at > b.modified_at;
                   });
  return listing;
}

RestoreBackupResult recovery_restore_backup(const db::DbState& db, db::ProfileState& profile,
                                            const RestoreBackupParams& params) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  const BackupDir dir =
      resolve_resource_backup_dir(*conn, profile_dir, params.workspace_id, params.resource_id);
  // Must come before the name is used in a path below.
  check_backup_name(dir, params.backup_file_name);
  const fs::path current = dir.folder / dir.safe_name;
  const fs::path backup = dir.folder / params.backup_file_name;
  if (!regular_file_at(backup)) throw Error(".bak 文件不存在: " + backup.string());

  RestoreBackupResult result;
  if (regular_file_at(current)) {
    const std::uint64_t millis = base::unix_millis(base::now_utc());
    // The snapshot's name lacks the `.bak-` part, so it neither shows up in recovery_list_backups
    // nor passes check_backup_name. The milliseconds keep snapshots of different restores apart.
    const std::string snapshot =
        dir.parts.extension.empty()
            ? fmt::format("{}.pre-restore-{}", dir.parts.stem, millis)
            : fmt::format("{}.pre-restore-{}.{}", dir.parts.stem, millis, dir.parts.extension);
    try {
      // A failure here ends the restore before the stored file is touched, so its content is not
      // overwritten without a copy.
      base::copy_file_atomic(current, dir.folder / snapshot, base::ExistingTarget::Replace);
    } catch (const Error& e) {
      throw Error(fmt::format("snapshot {} 失败: {}", (dir.folder / snapshot).string(), e.text()));
    }
    result.pre_restore_snapshot = snapshot;
  }
  try {
    base::copy_file_atomic(backup, current, base::ExistingTarget::Replace);
  } catch (const Error& e) {
    throw Error("restore copy 失败: " + e.text());
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(current, ec);
  // The copy has already succeeded, so an unreadable size is reported as 0 instead of failing the
  // restore.
  result.bytes_restored = ec ? 0 : static_cast<std::uint64_t>(size);
  try {
    conn->execute(
        "UPDATE resources SET size_bytes = ?1, updated_at = ?2 WHERE id = ?3 AND workspace_id = ?4",
        static_cast<std::int64_t>(result.bytes_restored), base::now_utc_seconds_z(),
        params.resource_id, params.workspace_id);
  } catch (const Error&) {
    // The file is back; the row is brought in line by the next writer.
  }
  // Runs whether or not the row update above succeeded.
  mutations::refresh_resource_manifests_quietly(*conn, profile_dir, {params.resource_id});
  return result;
}

}  // namespace tallow::office
