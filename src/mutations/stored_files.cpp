/*
 * Moves and removes stored-file folders on disk in step with a database transaction. A move runs
 * in two halves: link() gives a folder a second set of names in the target root while the source
 * stays, and keep() forgets the targets and deletes the sources, so it belongs after the commit.
 * Without keep(), the CreatedFolders member deletes the targets when it is destroyed. Folder trees
 * are deleted through remove_tree_inside_workspaces(), which resolves and checks the parent first;
 * a manifest is deleted directly, at the path resolve_workspace_path() answers.
 */
#include "mutations/stored_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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


// Flushes the file or folder at `path` to disk. Throws base::OsError.
void flush_to_disk(const fs::path& path, int flags) {
  base::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) throw base::OsError(errno);
}

// Gives every entry of the folder `from` a second name in the existing folder `to`: folders are
// made and filled the same way, files hard-linked; where a link cannot cross file systems, the
// file is copied and the copies and their folder flushed to disk, so the commit that follows never
// names a file only the page cache holds. Throws base::OsError.
void link_folder_contents(const fs::path& from, const fs::path& to) {
  bool copied = false;
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) throw base::OsError(ec.value());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw base::OsError(ec.value());
    const fs::path target = to / it->path().filename();
    // The status is not followed, so a link to a folder is never walked into.
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) throw base::OsError(ec.value());
    if (type == fs::file_type::directory) {
      if (::mkdir(target.c_str(), 0777) != 0) throw base::OsError(errno);
      link_folder_contents(it->path(), target);
      continue;
    }
    if (::link(it->path().c_str(), target.c_str()) == 0) continue;
    // Another file system, a refused hard link and a full link count fall back to a copy; other
    // errors, such as a name already taken, end the work.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK) throw base::OsError(errno);
    base::copy_file_new(it->path(), target);
    flush_to_disk(target, O_RDONLY);
    copied = true;
  }
  // A failed increment(ec) turns the iterator into the end iterator, which leaves the loop just as
  // a complete listing does; without this check half a folder would pass for the whole.
  if (ec) throw base::OsError(ec.value());
  if (copied) flush_to_disk(to, O_RDONLY | O_DIRECTORY);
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
    // The closing slash keeps a sibling such as "workspaces-old" from matching "workspaces".
    const std::string inside = root.string() + "/";
    if (resolved.string().rfind(inside, 0) != 0 && resolved != root) return false;
    fs::remove_all(resolved / target.filename(), ec);
    return true;
  } catch (...) {
    return false;
  }
}

// created_ is built from the member because the parameter has been moved from by then; this needs
// profile_dir_ to be declared before created_.
StoredFolderLinks::StoredFolderLinks(fs::path profile_dir, std::string from_root,
                                     std::string to_root)
    : profile_dir_(std::move(profile_dir)),
      from_root_(std::move(from_root)),
      to_root_(std::move(to_root)),
      created_(profile_dir_) {}

StoredFolderLinks::~StoredFolderLinks() = default;  // created_ removes the target folders

void StoredFolderLinks::link(std::string_view resource_id) {
  Linked entry{blob_dir(profile_dir_, from_root_, resource_id),
               blob_dir(profile_dir_, to_root_, resource_id)};
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(entry.from, ec))) return;
  // No row of the target root names this id yet, so whatever is there is an unfinished move's.
  remove_tree_inside_workspaces(profile_dir_, entry.to, ec);
  if (ec) throw CatalogError::io(base::os_error_text(ec.value()));
  try {
    created_.create(entry.to);
    link_folder_contents(entry.from, entry.to);
  } catch (const Error& e) {
    std::error_code ignored;
    remove_tree_inside_workspaces(profile_dir_, entry.to, ignored);
    throw CatalogError::io(e.text());
  }
  // Entered only once its contents are linked in full, so keep() does not delete a source that has
  // no complete second home.
  linked_.push_back(std::move(entry));
}

void StoredFolderLinks::keep() noexcept {
  created_.keep();
  for (const Linked& entry : linked_) {
    std::error_code ec;
    // For a hard-linked file this drops one of its two names; the data lives on under the target's
    // name.
    remove_tree_inside_workspaces(profile_dir_, entry.from, ec);
  }
  linked_.clear();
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
  // With a/ present, making a/b/c tries a/b (missing), then a (present), so a/b is recorded and
  // undoing it removes both new levels.
  fs::path outermost = folder;
  for (fs::path up = folder.parent_path(); !up.empty() && up != up.parent_path();
       up = up.parent_path()) {
    if (fs::exists(fs::symlink_status(up, ec))) break;
    outermost = up;
  }
  const bool recorded = record_if_new(outermost);
  fs::create_directories(folder, ec);
  if (ec) {
    // create_directories() may have made some levels before it failed. They are removed only when
    // the outermost one was recorded just now, which makes it the last entry of folders_.
    if (recorded) {
      std::error_code ignored;
      remove_tree_inside_workspaces(profile_dir_, folders_.back(), ignored);
      folders_.pop_back();
    }
    throw base::OsError(ec.value());
  }
}

void CreatedFolders::remove_now() noexcept {
  // Latest first, so a folder recorded inside an earlier one goes before the one around it.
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
