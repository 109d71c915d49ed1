#include "mutations/stored_files.h"

#include <system_error>

#include "base/file_copy.h"
#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_rows.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

fs::path blob_dir(const fs::path& profile_dir, std::string_view root_id,
                  std::string_view resource_id) {
  try {
    return data_root::build_resource_blob_dir(profile_dir, root_id, resource_id);
  } catch (const Error& e) {
    throw CatalogError::validation(e.text());
  }
}

}  // namespace

bool remove_tree_inside_workspaces(const fs::path& profile_dir, const fs::path& target,
                                   std::error_code& ec) noexcept {
  ec.clear();
  try {
    std::error_code check;
    const fs::path root = fs::weakly_canonical(profile_dir / "workspaces", check);
    if (check) return false;
    const fs::path resolved = fs::weakly_canonical(target.parent_path(), check);
    if (check) return false;
    const std::string inside = root.string() + "/";
    if (resolved.string().rfind(inside, 0) != 0 && resolved != root) return false;
    fs::remove_all(resolved / target.filename(), ec);
    return true;
  } catch (...) {
    return false;
  }
}

StoredFolderCarry::StoredFolderCarry(fs::path profile_dir, std::string from_root,
                                     std::string to_root)
    : profile_dir_(std::move(profile_dir)),
      from_root_(std::move(from_root)),
      to_root_(std::move(to_root)),
      created_(profile_dir_) {}

StoredFolderCarry::~StoredFolderCarry() {
  if (kept_) return;
  for (auto it = carried_.rbegin(); it != carried_.rend(); ++it) {
    std::error_code ec;
    if (it->copied) {
      remove_tree_inside_workspaces(profile_dir_, it->to, ec);
    } else {
      fs::rename(it->to, it->from, ec);
    }
  }
}

void StoredFolderCarry::carry(std::string_view resource_id) {
  Carried entry{blob_dir(profile_dir_, from_root_, resource_id),
                blob_dir(profile_dir_, to_root_, resource_id)};
  std::error_code ec;
  if (!fs::exists(entry.from, ec)) return;
  try {
    created_.create(entry.to.parent_path());
  } catch (const base::OsError& e) {
    throw CatalogError::io(e.text());
  }
  fs::rename(entry.from, entry.to, ec);
  if (ec) {
    entry.copied = true;
    try {
      base::copy_dir_recursive(entry.from, entry.to);
    } catch (const Error& e) {
      std::error_code ignored;
      remove_tree_inside_workspaces(profile_dir_, entry.to, ignored);
      throw CatalogError::io(e.text());
    }
  }
  carried_.push_back(std::move(entry));
}

void StoredFolderCarry::keep() noexcept {
  kept_ = true;
  created_.keep();
  for (const Carried& entry : carried_) {
    std::error_code ec;
    if (entry.copied) remove_tree_inside_workspaces(profile_dir_, entry.from, ec);
  }
}

CreatedFolders::~CreatedFolders() { remove_now(); }

bool CreatedFolders::record_if_new(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) return false;
  folders_.push_back(folder);
  return true;
}

void CreatedFolders::create(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  fs::path outermost = folder;
  for (fs::path up = folder.parent_path(); !up.empty() && up != up.parent_path();
       up = up.parent_path()) {
    if (fs::exists(fs::symlink_status(up, ec))) break;
    outermost = up;
  }
  const bool recorded = record_if_new(outermost);
  fs::create_directories(folder, ec);
  if (ec) {
    if (recorded) {
      std::error_code ignored;
      remove_tree_inside_workspaces(profile_dir_, folders_.back(), ignored);
      folders_.pop_back();
    }
    throw base::OsError(ec.value());
  }
}

void CreatedFolders::remove_now() noexcept {
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    std::error_code ec;
    remove_tree_inside_workspaces(profile_dir_, *it, ec);
  }
  folders_.clear();
}

void remove_resource_files(const fs::path& profile_dir, std::string_view root_id,
                           std::string_view resource_id, std::string_view manifest_path,
                           bool is_file) noexcept {
  std::error_code ec;
  try {
    fs::remove(resolve_workspace_path(profile_dir, root_id, manifest_path), ec);
  } catch (const Error&) {
    // An unsafe stored path names no file of ours.
  }
  if (!is_file) return;
  try {
    remove_tree_inside_workspaces(profile_dir, blob_dir(profile_dir, root_id, resource_id), ec);
  } catch (const Error&) {}
}

}  // namespace tallow::mutations
