/*
 * Maps resource ids to places on disk. The entry points, directly or through require_stored_file,
 * get the active profile folder, lock the database, look up the row's kind and name, and derive
 * the path from workspace id, resource id and name. They differ in how they answer trouble: the
 * single-resource calls throw, the path lists leave the id out, and printable_files records a
 * message for it. The connection is held until the function returns, so the disk checks also run
 * under the lock.
 */
#include "mutations/resource_paths.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/fs.h"
#include "data_root/data_root.h"
#include "data_root/workspace_layout.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/blob_files.h"
#include "mutations/resource_lookup.h"
#include "queries/descendant_files.h"

namespace tallow::mutations {

// These keys are snake_case, unlike the camelCase keys of the request records.
TALLOW_JSON_DEFINE_RECORD(ResourceAbsPath, "ResourceAbsPath",
                          field("resource_id", &ResourceAbsPath::resource_id),
                          field("name", &ResourceAbsPath::name),
                          field("abs_path", &ResourceAbsPath::abs_path),
                          field("kind", &ResourceAbsPath::kind))

namespace {

namespace fs = std::filesystem;

// Turns an Error from resolving the path into none, so list callers can pass over one bad entry. A
// returned path may still name nothing on disk, which is why require_stored_file and
// printable_files check entry_kind afterwards.
std::optional<fs::path> stored_file(const fs::path& profile_dir, const std::string& workspace_id,
                                    const std::string& resource_id, const std::string& name) {
  try {
    return resolve_resource_blob_file(profile_dir, workspace_id, resource_id, name);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Adds at most one entry and neither filters by kind nor looks at the disk. An id without a row or
// a resolvable path adds nothing, so three ids may give two entries; match results by resource_id,
// not by position.
void append_abs_path(sqlite::Connection& conn, const fs::path& profile_dir,
                     const std::string& workspace_id, const std::string& id,
                     std::vector<ResourceAbsPath>& out) {
  std::optional<queries::ResourceKindAndName> row = lookup_resource(conn, workspace_id, id);
  if (!row) return;
  std::optional<fs::path> path = stored_file(profile_dir, workspace_id, id, row->name);
  if (!path) return;
  out.push_back({id, std::move(row->name), data_root::display_path(*path), std::move(row->kind)});
}

[[noreturn]] void throw_blob_missing(const fs::path& path) {
  throw Error("blob file missing on disk: " + data_root::display_path(path));
}

}  // namespace

// The checks run from row to kind to path to disk, so the error names the first thing that failed.
// `caller` serves only as the prefix of the wrong-kind message.
fs::path require_stored_file(std::string_view caller, db::DbState& db, db::ProfileState& profile,
                             const std::string& workspace_id, const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::optional<queries::ResourceKindAndName> row =
      lookup_resource(*conn, workspace_id, resource_id);
  if (!row) throw_resource_not_found(workspace_id, resource_id);
  if (row->kind != "file") {
    throw Error(std::string(caller) + ": only file kind supported, got " + row->kind);
  }
  std::optional<fs::path> path = stored_file(profile_dir, workspace_id, resource_id, row->name);
  // A path that cannot be resolved is reported just like a missing row.
  if (!path) throw_resource_not_found(workspace_id, resource_id);
  if (base::entry_kind(*path) == base::EntryKind::None) throw_blob_missing(*path);
  // The explicit move is needed because *path is not itself a local variable, so a plain return
  // would copy it.
  return std::move(*path);
}

std::string get_resource_blob_path(db::DbState& db, db::ProfileState& profile,
                                   const std::string& workspace_id,
                                   const std::string& resource_id) {
  return data_root::display_path(
      require_stored_file("get_resource_blob_path", db, profile, workspace_id, resource_id));
}

std::vector<ResourceAbsPath> get_resource_abs_paths(db::DbState& db, db::ProfileState& profile,
                                                    const std::string& workspace_id,
                                                    const std::vector<std::string>& resource_ids) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::vector<ResourceAbsPath> out;
  // Results follow the order of the request, and an id given twice is answered twice.
  for (const std::string& id : resource_ids) {
    append_abs_path(*conn, profile_dir, workspace_id, id, out);
  }
  return out;
}

std::vector<ResourceAbsPath> get_resource_abs_paths_recursive(
    db::DbState& db, db::ProfileState& profile, const std::string& workspace_id,
    const std::vector<std::string>& resource_ids) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::vector<std::string> ids;
  for (const std::string& id : resource_ids) {
    // Each call appends to the same list, so asking for a folder together with a file inside it
    // can bring in that file twice.
    queries::collect_descendant_file_ids(*conn, workspace_id, id, ids);
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: {b, a, b} becomes
  // {a, b, b} and then {a, b}. The result is in id order, not in the order of the request.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<ResourceAbsPath> out;
  for (const std::string& id : ids) append_abs_path(*conn, profile_dir, workspace_id, id, out);
  return out;
}

RevealTarget reveal_target(db::DbState& db, db::ProfileState& profile,
                           const std::string& workspace_id, const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::optional<queries::ResourceKindAndName> row =
      lookup_resource(*conn, workspace_id, resource_id);
  if (!row) throw_resource_not_found(workspace_id, resource_id);
  if (row->kind == "file") {
    // Built directly rather than through stored_file, so an Error thrown while building the path
    // reaches the caller unchanged instead of reading as "resource not found".
    fs::path path =
        data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id, row->name);
    if (base::entry_kind(path) == base::EntryKind::None) throw_blob_missing(path);
    return {std::move(path), true};
  }
  if (row->kind == "folder") {
    fs::path folder = data_root::build_resource_blob_dir(profile_dir, workspace_id, resource_id);
    // A folder resource need not have a directory of its own on disk; the workspace's folder then
    // stands in, and it is returned without a check that it exists.
    if (base::entry_kind(folder) != base::EntryKind::Folder) {
      folder = data_root::build_workspace_dir(profile_dir, workspace_id);
    }
    return {std::move(folder), false};
  }
  throw Error("reveal_resource_in_file_manager: unsupported kind " + row->kind);
}

// Goes through the ids in order and never lets one bad id stop the rest. A missing row, path or
// file gives an entry with a message and an empty name and path.
std::vector<PrintableFile> printable_files(db::DbState& db, db::ProfileState& profile,
                                           const std::string& workspace_id,
                                           const std::vector<std::string>& resource_ids) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::vector<PrintableFile> out;
  for (const std::string& id : resource_ids) {
    std::optional<queries::ResourceKindAndName> row = lookup_resource(*conn, workspace_id, id);
    if (!row) {
      out.push_back({id, "resource not found", {}, {}});
      continue;
    }
    // Folders and other kinds are passed over without an entry, so the result can be shorter than
    // the request.
    if (row->kind != "file") continue;
    std::optional<fs::path> path = stored_file(profile_dir, workspace_id, id, row->name);
    if (!path) {
      out.push_back({id, "resource not found", {}, {}});
    } else if (base::entry_kind(*path) == base::EntryKind::None) {
      out.push_back({id, "blob file missing: " + data_root::display_path(*path), {}, {}});
    } else {
      // No message in the second place marks the entry as ready to use; only such entries carry a
      // name and a path.
      out.push_back({id, std::nullopt, std::move(row->name), std::move(*path)});
    }
  }
  return out;
}

}  // namespace tallow::mutations
