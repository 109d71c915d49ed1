/*
 * Copies whole files into the blob paths of resources, or from one path to another. Each operation
 * first checks the caller's paths against the file scope, then settles where the bytes go, and
 * ends in one replacing copy. The two resource operations derive the target from the active
 * profile folder, workspace, resource id and name, reading or writing the database row under the
 * lock and releasing it before the copy starts. The plain copy uses neither database nor profile.
 */
#include "office/blob_copies.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "data_root/workspace_layout.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/create_resource.h"
#include "office/office_output.h"

namespace tallow::office {

// The quoted names are the JSON keys, so changing one changes what a reader of the JSON has to
// look up.
TALLOW_JSON_DEFINE_RECORD(CloneResourceResult, "CloneResourceResult",
                          field("newResourceId", &CloneResourceResult::new_resource_id),
                          field("newName", &CloneResourceResult::new_name),
                          field("bytes", &CloneResourceResult::bytes))

namespace {

namespace fs = std::filesystem;

// The source with its links followed; refused outside the scope or when it does not exist.
fs::path existing_source(const base::FileScope& scope, const std::string& source_path) {
  fs::path source = base::confine_to_file_scope(scope, source_path, base::FileAccess::Read);
  std::error_code ec;
  // With an error code passed, a lookup that fails counts as not existing and ends in this same
  // message instead of a filesystem exception.
  if (!fs::exists(source, ec)) throw Error("源文件不存在: " + source_path);
  return source;
}

void log_info(const std::string& line) { base::write_stderr_line(line + "\n"); }

}  // namespace

std::uint64_t overwrite_resource_blob(const base::FileScope& scope, const db::DbState& db,
                                      db::ProfileState& profile, const std::string& workspace_id,
                                      const std::string& resource_id,
                                      const std::string& source_path) {
  // The result is dropped on purpose: this early call refuses a path outside the scope before the
  // profile or database is touched. existing_source repeats the check later and supplies the path
  // that is copied.
  base::confine_to_file_scope(scope, source_path, base::FileAccess::Read);
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  std::optional<ResourceKindName> row;
  {
    // The inner block ends the lock before the file copy, so a large copy does not keep other
    // database users waiting. The row is kept outside the block because it is needed afterwards.
    auto conn = db::lock_db(db, "overwrite_resource_blob: db lock poisoned: ");
    row = find_resource_kind_name(*conn, workspace_id, resource_id);
  }
  if (!row) {
    throw Error(fmt::format("overwrite_resource_blob: resource not found: workspace={}, id={}",
                            workspace_id, resource_id));
  }
  if (row->kind != "file") {
    throw Error("overwrite_resource_blob: only file kind supported, got " + row->kind);
  }
  // Built from the name in the row, not from the source's file name: copying "/tmp/new.docx" over
  // a resource named "a.docx" still writes the blob path for "a.docx".
  const fs::path target =
      data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id, row->name);
  const fs::path source = existing_source(scope, source_path);
  std::uint64_t bytes = 0;
  try {
    bytes = base::copy_file_atomic(source, target, base::ExistingTarget::Replace);
  } catch (const Error& e) {
    throw Error("覆盖 blob 文件失败: " + e.text());
  }
  log_info(fmt::format("overwrite_resource_blob: 已覆盖 {} ({} 字节) ← {}", target.string(), bytes,
                       source_path));
  return bytes;
}

CloneResourceResult clone_resource_as_new_file(const base::FileScope& scope,
                                               const db::DbState& db, db::ProfileState& profile,
                                               const std::string& workspace_id,
                                               const std::string& resource_id,
                                               const std::string& new_name,
                                               const std::string& source_path) {
  base::confine_to_file_scope(scope, source_path, base::FileAccess::Read);
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  // Resolved before the row is inserted, so a missing source fails without leaving a new resource
  // behind.
  const fs::path source = existing_source(scope, source_path);
  std::string new_id;
  {
    // One lock covers both the parent lookup and the insert, so no other user of this lock can
    // move the original in between.
    auto conn = db::lock_db(db, "clone_resource_as_new_file: db lock poisoned: ");
    std::optional<std::string> parent;
    try {
      // The workspace condition keeps an id from another workspace from matching. A NULL parent_id
      // is read as an empty optional and passed on unchanged to the insert.
      parent = conn->prepare_cached("SELECT parent_id FROM resources WHERE id = ?1 AND workspace_id = ?2")
                   .query_row(
                       [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
                       resource_id, workspace_id);
    } catch (const Error& e) {
      throw Error("查询原资源 parent_id 失败: " + e.text());
    }
    try {
      new_id = mutations::insert_resource_node(*conn, profile_dir,
                                               {workspace_id, parent, new_name, "file", {}, {}})
                   .id;
    } catch (const Error& e) {
      throw Error("clone_resource_as_new_file: create_resource 失败: " + e.text());
    }
  }
  // The blob path contains the new id, so the row has to exist before the file does. An error from
  // here on does not take the row back.
  const fs::path target =
      data_root::build_resource_blob_path(profile_dir, workspace_id, new_id, new_name);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // The error code is tested, not the return value, because create_directories also returns false
  // when the folder already exists.
  if (ec) throw Error("创建 blob 目录失败: " + base::os_error_text(ec.value()));
  std::uint64_t bytes = 0;
  try {
    bytes = base::copy_file_atomic(source, target, base::ExistingTarget::Replace);
  } catch (const Error& e) {
    throw Error("复制文件到新 blob 失败: " + e.text());
  }
  log_info(fmt::format("clone_resource_as_new_file: 已创建副本 {} ({} 字节) ← {}",
                       target.string(), bytes, source_path));
  return {new_id, new_name, bytes};
}

std::string copy_office_file(const base::FileScope& scope, const std::string& source_path,
                             const std::string& target_path) {
  base::confine_to_file_scope(scope, source_path, base::FileAccess::Read);
  // Called for its refusal alone; the path it returns is not used, since the target must keep a
  // link at its end unresolved.
  base::confine_to_file_scope(scope, target_path, base::FileAccess::Write);
  const fs::path source = existing_source(scope, source_path);
  // A symbolic link at the target is replaced, never written through.
  const fs::path target = fs::path(target_path).lexically_normal();
  // A bare name such as "b.docx" has no parent folder, so there is nothing to create.
  if (fs::path(target_path).has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw Error("创建目标目录失败: " + base::os_error_text(ec.value()));
  }
  try {
    base::copy_file_atomic(source, target, base::ExistingTarget::Replace);
  } catch (const Error& e) {
    throw Error(fmt::format("复制文件失败: {} → {} : {}", source_path, target_path, e.text()));
  }
  return target_path;
}

}  // namespace tallow::office
