#pragma once
// The backups beside a resource's stored file: listed newest first, and one copied back over the
// stored file after a snapshot of the current one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "office/office_params.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

struct BackupEntry {
  std::string file_name;
  std::uint64_t size_bytes = 0;
  std::string modified_at;  // "…Z" with whole seconds; empty before 1970
};
TALLOW_JSON_DECLARE_RECORD(BackupEntry);

struct BackupListing {
  std::string original_file_name;  // the stored file's name
  std::vector<BackupEntry> backups;
};
TALLOW_JSON_DECLARE_RECORD(BackupListing);

struct RestoreBackupResult {
  bool restored = true;
  std::optional<std::string> pre_restore_snapshot;  // written as null when none was taken
  std::uint64_t bytes_restored = 0;
};
TALLOW_JSON_DECLARE_RECORD(RestoreBackupResult);

// The entries of the resource's blob folder whose names begin with "{stem}.bak-" (the stem of the
// stored file's name), newest first, equal times in listing order; none when the folder is gone.
// Throws the active profile's error, Error "db lock poisoned: {text}", "找不到资源: {db text}",
// "read_dir 失败: {system text}".
BackupListing recovery_list_backups(const db::DbState& db, db::ProfileState& profile,
                                    const std::string& workspace_id,
                                    const std::string& resource_id);

// Copies the backup named `backup_file_name` over the stored file, each file written whole or not
// at all: first the current stored file to "{stem}.pre-restore-{ms}[.{ext}]" (when it exists),
// then the backup; then records the size and "…Z" time in the row (a failed update is ignored).
// Throws the profile, lock and lookup errors of recovery_list_backups, Error "backupFileName
// 含非法路径字符", "backupFileName 必须以 `{prefix}` 开头,当前: {name}", "backupFileName 必须以
// `.{ext}` 结尾,当前: {name}", ".bak 文件不存在: {path}", "snapshot {path} 失败: {text}",
// "restore copy 失败: {text}".
RestoreBackupResult recovery_restore_backup(const db::DbState& db, db::ProfileState& profile,
                                            const RestoreBackupParams& params);

}  // namespace tallow::office
