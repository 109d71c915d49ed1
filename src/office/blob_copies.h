#pragma once
// Whole files between paths on disk and the stored files of resources: replacing a stored file,
// a new resource beside an existing one holding a copy of a file, and a plain file copy. Bytes
// are copied, never inspected; every target is replaced whole or not at all.
#include <cstdint>
#include <string>

#include "base/file_scope.h"
#include "json/codec.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

struct CloneResourceResult {
  std::string new_resource_id;
  std::string new_name;  // as received
  std::uint64_t bytes = 0;
};
TALLOW_JSON_DECLARE_RECORD(CloneResourceResult);

// Replaces the stored file of file resource `resource_id` with the bytes of `source_path`; the
// row and manifest stay as they are. Answers the bytes copied. Throws Error "路径不在允许的范围内:
// {path}", the active profile's error, "overwrite_resource_blob: db lock poisoned: {text}",
// "overwrite_resource_blob: resource not found: workspace={ws}, id={id}",
// "overwrite_resource_blob: only file kind supported, got {kind}", "源文件不存在: {path}",
// "覆盖 blob 文件失败: {system text}" (also when the stored file's folder is gone).
std::uint64_t overwrite_resource_blob(const base::FileScope& scope, const db::DbState& db,
                                      db::ProfileState& profile, const std::string& workspace_id,
                                      const std::string& resource_id,
                                      const std::string& source_path);

// A new file resource `new_name` in the parent folder of `resource_id`, its stored file a copy of
// `source_path`. Throws Error "路径不在允许的范围内: {path}", the active profile's error,
// "源文件不存在: {path}", "clone_resource_as_new_file: db lock poisoned: {text}", "查询原资源
// parent_id 失败: {db text}", "clone_resource_as_new_file: create_resource 失败: {text}", "创建
// blob 目录失败: {text}", "复制文件到新 blob 失败: {text}" (the new row then stays).
CloneResourceResult clone_resource_as_new_file(const base::FileScope& scope,
                                               const db::DbState& db, db::ProfileState& profile,
                                               const std::string& workspace_id,
                                               const std::string& resource_id,
                                               const std::string& new_name,
                                               const std::string& source_path);

// Copies `source_path` to `target_path`, making the target's folders. Answers `target_path`.
// Throws Error "路径不在允许的范围内: {path}", "源文件不存在: {path}", "创建目标目录失败: {text}",
// "复制文件失败: {source} → {target} : {text}".
std::string copy_office_file(const base::FileScope& scope, const std::string& source_path,
                             const std::string& target_path);

}  // namespace tallow::office
