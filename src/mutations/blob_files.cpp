/*
 * Maps a resource's ids and name to the path of its stored file and brings the file's name on disk
 * into line with its row. Paths are built through blob_path, which turns a rejected id into a
 * CatalogError, except in the strict lookup, which builds its own path and changes nothing on
 * disk. The repair lives in resolve_resource_blob_file; the row-based lookup and the rename both
 * fall back on it, so a file left under an old name can still be picked up by a later call.
 */
#include "mutations/blob_files.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <utility>

#include "base/file_names.h"
#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_lookup.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

// lstat looks at the entry itself, so a link whose target is gone still counts as present. Any
// lstat failure reads as absent, not only a missing entry.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path blob_path(const fs::path& profile_dir, std::string_view root_id,
                   std::string_view resource_id, std::string_view name) {
  try {
    return data_root::build_resource_blob_path(profile_dir, root_id, resource_id, name);
  } catch (const Error& e) {
    throw CatalogError::validation(e.text());
  }
}

[[noreturn]] void throw_io(const std::error_code& ec) {
  throw CatalogError::io(base::os_error_text(ec.value()));
}

}  // namespace

fs::path resolve_resource_blob_file(const fs::path& profile_dir, std::string_view root_id,
                                    std::string_view resource_id, std::string_view name) {
  const fs::path expected = blob_path(profile_dir, root_id, resource_id, name);
  std::error_code ec;
  if (fs::exists(expected, ec)) return expected;

  std::optional<fs::path> only;
  std::size_t files = 0;
  // A missing folder sets ec, and the body never runs. type_ec is kept apart from ec so that an
  // entry whose type cannot be read is skipped without ending the scan.
  for (fs::directory_iterator it(expected.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    // Counting goes on past the first file because one and several must be told apart: a lone
    // old.txt is renamed to the expected name, while a.txt beside b.txt gives files = 2 and both
    // stay.
    if (++files == 1) only = it->path();
  }
  if (files == 1 && *only != expected) fs::rename(*only, expected, ec);  // a failure is ignored
  return expected;
}

ResolvedBlob resolve_file_resource_blob_path(sqlite::Connection& conn, const fs::path& profile_dir,
                                             const std::string& workspace_id,
                                             const std::string& resource_id) {
  std::optional<queries::ResourceKindAndName> row =
      lookup_resource(conn, workspace_id, resource_id);
  if (!row) throw_resource_not_found(workspace_id, resource_id);
  fs::path path;
  try {
    // The CatalogError for a rejected id is also an Error, so the catch below gives it the same
    // text as a missing row.
    path = resolve_resource_blob_file(profile_dir, workspace_id, resource_id, row->name);
  } catch (const Error&) {
    throw_resource_not_found(workspace_id, resource_id);
  }
  return {std::move(path), std::move(row->kind), std::move(row->name)};
}

fs::path locate_stored_file_strict(std::string_view caller, db::DbState& db,
                                   db::ProfileState& profile, const std::string& workspace_id,
                                   const std::string& resource_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  std::optional<queries::ResourceKindAndName> row;
  {
    auto conn = db::lock_db(db);
    row = lookup_resource(*conn, workspace_id, resource_id);
  }
  if (!row) {
    throw Error(fmt::format("{}: resource not found: workspace={}, id={}", caller, workspace_id,
                            resource_id));
  }
  const auto& [kind, name] = *row;
  if (kind != "file") throw Error(fmt::format("{}: only file kind supported, got {}", caller, kind));
  fs::path path;
  try {
    path = data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id,
                                               base::sanitize_file_name_strict(name));
  } catch (const Error&) {
    // An emptied path joins the failed build to the missing-file case, so both end in the one
    // message below.
    path.clear();
  }
  if (path.empty() || base::entry_kind(path) == base::EntryKind::None) {
    throw Error(fmt::format("{}: blob file not found for {}", caller, name));
  }
  return path;
}

void rename_resource_blob_file(const fs::path& profile_dir, std::string_view root_id,
                               std::string_view resource_id, std::string_view old_name,
                               std::string_view new_name) {
  if (base::to_safe_file_name(old_name) == base::to_safe_file_name(new_name)) return;
  const fs::path old_path = blob_path(profile_dir, root_id, resource_id, old_name);
  const fs::path new_path = blob_path(profile_dir, root_id, resource_id, new_name);
  // With no old entry but a new one, the file step is already done and a repeated call changes
  // nothing. With neither, the resolve call is made for its repair alone and its returned path is
  // dropped.
  if (!exists_no_follow(old_path)) {
    if (!exists_no_follow(new_path)) {
      resolve_resource_blob_file(profile_dir, root_id, resource_id, new_name);
    }
    return;
  }
  std::error_code ec;
  fs::create_directories(new_path.parent_path(), ec);
  if (ec) throw_io(ec);
  // An absent new_path is no error: remove returns false and leaves ec clear.
  fs::remove(new_path, ec);
  if (ec) throw_io(ec);
  fs::rename(old_path, new_path, ec);
  if (ec) throw_io(ec);
}

}  // namespace tallow::mutations
