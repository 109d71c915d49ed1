/*
 * Turns resource ids into paths of stored files, and dropped files and folders into a flat list of
 * files. The resource functions first require the active profile's folder, then hold the database
 * lock while they look up rows and work out paths; the recursive one collects the file ids below
 * each given id beforehand. Dropped paths never touch the database: each is checked against the
 * file scope, and folders are walked by FolderWalk, which adds to one shared list and one shared
 * entry count.
 */
#include "commands/system/resource_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/file_scope.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "base/unicode.h"
#include "commands/system/resource_lookup.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/blob_files.h"
#include "sqlite/sqlite.h"

namespace tallow::commands::system {

// The two records use different key styles, `resource_id` here and `absPath` below; the keys are
// part of the reply, so making them alike would change it.
TALLOW_JSON_DEFINE_RECORD(ResourceAbsPath, "ResourceAbsPath",
                          field("resource_id", &ResourceAbsPath::resource_id),
                          field("name", &ResourceAbsPath::name),
                          field("abs_path", &ResourceAbsPath::abs_path),
                          field("kind", &ResourceAbsPath::kind))
TALLOW_JSON_DEFINE_RECORD(ExpandedPath, "ExpandedPath", field("absPath", &ExpandedPath::abs_path),
                          field("relativePath", &ExpandedPath::relative_path))

namespace {

namespace fs = std::filesystem;

// Turns a failed resolution into an empty result, so that one caller can skip the resource and
// another can report it in its own words.
std::optional<fs::path> stored_file(const fs::path& profile_dir, const std::string& workspace_id,
                                    const std::string& resource_id, const std::string& name) {
  try {
    return mutations::resolve_resource_blob_file(profile_dir, workspace_id, resource_id, name);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Adds at most one record. An id without a row, or whose file cannot be resolved, adds nothing and
// raises no error, so one bad id does not spoil a list.
void append_abs_path(sqlite::Connection& conn, const fs::path& profile_dir,
                     const std::string& workspace_id, const std::string& id,
                     std::vector<ResourceAbsPath>& out) {
  std::optional<ResourceRow> row = lookup_resource(conn, workspace_id, id);
  if (!row) return;
  std::optional<fs::path> path = stored_file(profile_dir, workspace_id, id, row->name);
  if (!path) return;
  // The name may be moved away here because stored_file above has already used it.
  out.push_back({id, std::move(row->name), data_root::display_path(*path), std::move(row->kind)});
}

[[noreturn]] void throw_too_many() { throw Error("展开的路径过多（超过 100000 项）"); }

std::string text_of(const fs::path& path) { return base::to_utf8_lossy(path.native()); }

// Walks one dropped folder: depth first, a folder before its contents, entries in the order the
// file system lists them; links, unreadable entries and entries outside the scope are skipped.
// The walk follows no link, so an entry lies where its folder's real place and its name say.
class FolderWalk {
 public:
  // `out` and `seen` belong to the caller and must outlive the walk; sharing them makes the limit
  // apply to all dropped paths together, not to each folder.
  FolderWalk(const base::ResolvedFileScope& scope, std::string display_name,
             std::vector<ExpandedPath>& out, std::size_t& seen, std::size_t max_entries)
      : scope_(scope),
        display_name_(std::move(display_name)),
        out_(out),
        seen_(seen),
        max_(max_entries) {}

  // Two paths descend side by side: `folder` is the one reported, `real_folder` the one checked
  // against the scope. `relative` is the way from the dropped folder to here, empty at the top.
  void walk(const fs::path& folder, const fs::path& real_folder, const std::string& relative) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // An error while opening or advancing ends this folder's listing without an exception; files
    // already added stay, and the walk goes on in the folder above.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      // Counts every entry met, folders and skipped ones included, so the limit bounds the work
      // and not just the result. With a limit of 3, the fourth entry throws.
      if (++seen_ > max_) throw_too_many();
      std::error_code type_ec;
      // symlink_status describes the link itself, so a link is neither folder nor regular file
      // below and drops out.
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      const fs::path real = real_folder / it->path().filename();
      if (!scope_.admits(real, base::FileAccess::Read)) continue;
      const std::string name = text_of(it->path().filename());
      const std::string entry_relative = relative.empty() ? name : relative + "/" + name;
      if (fs::is_directory(status)) {
        walk(it->path(), real, entry_relative);
      } else if (fs::is_regular_file(status)) {
        // Dropping "/tmp/docs" with "a/b.txt" inside goes from "" to "a" to "a/b.txt", and reports
        // "/tmp/docs/a/b.txt" with the relative path "docs/a/b.txt".
        out_.push_back({text_of(it->path()), display_name_ + "/" + entry_relative});
      }
    }
  }

 private:
  const base::ResolvedFileScope& scope_;
  std::string display_name_;
  std::vector<ExpandedPath>& out_;
  std::size_t& seen_;
  std::size_t max_;
};

// The last component as text, or none when there is none or it is not UTF-8.
std::optional<std::string> last_component(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) name = path.parent_path().filename();  // "a/b/" names b
  const std::string& bytes = name.native();
  // The root folder "/" has no last component, so it ends here and the caller supplies a
  // substitute name.
  if (bytes.empty() || bytes == "/" || !base::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string get_resource_blob_path(db::DbState& db, db::ProfileState& profile,
                                   const std::string& workspace_id,
                                   const std::string& resource_id) {
  // Required before the lock is taken, so without an active profile the call fails without
  // touching the database.
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::optional<ResourceRow> row = lookup_resource(*conn, workspace_id, resource_id);
  if (!row) throw_resource_not_found(workspace_id, resource_id);
  if (row->kind != "file") {
    throw Error("get_resource_blob_path: only file kind supported, got " + row->kind);
  }
  std::optional<fs::path> path = stored_file(profile_dir, workspace_id, resource_id, row->name);
  // A file that cannot be resolved gets the same text as a missing row.
  if (!path) throw_resource_not_found(workspace_id, resource_id);
  struct stat info {};
  // This function alone confirms with stat that the file can be reached; the list functions below
  // return paths without that check.
  if (::stat(path->c_str(), &info) != 0) {
    throw Error("blob file missing on disk: " + data_root::display_path(*path));
  }
  return data_root::display_path(*path);
}

std::vector<ResourceAbsPath> get_resource_abs_paths(db::DbState& db, db::ProfileState& profile,
                                                    const std::string& workspace_id,
                                                    const std::vector<std::string>& resource_ids) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  std::vector<ResourceAbsPath> out;
  // Results follow the given order and repeat a repeated id, but ids that give no path are left
  // out. Match a result by its resource_id, not by its position.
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
    collect_descendant_file_ids(*conn, workspace_id, id, ids);
  }
  // A file can be collected twice, given by itself and again through its folder. Sorting puts
  // equal ids side by side, which std::unique needs: f2, f1, f1 becomes f1, f2. The reply is
  // therefore ordered by id, not by folder.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<ResourceAbsPath> out;
  for (const std::string& id : ids) append_abs_path(*conn, profile_dir, workspace_id, id, out);
  return out;
}

// Appends to `ids` without removing duplicates; the caller does that. A failed query throws and
// ends the whole collection, unlike lookup_resource, which reports it as no such resource.
void collect_descendant_file_ids(sqlite::Connection& conn, const std::string& workspace_id,
                                 const std::string& resource_id, std::vector<std::string>& ids) {
  std::string kind;
  try {
    kind = conn.prepare_cached("SELECT kind FROM resources WHERE id = ?1 AND workspace_id = ?2")
               .query_row([](sqlite::Statement& row) { return row.get<std::string>(0); },
                          resource_id, workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("collect_descendant_file_ids: query kind failed: ") + e.what());
  }
  // A file ends the recursion. Any other kind is treated as a container, and one without children
  // adds nothing.
  if (kind == "file") {
    ids.push_back(resource_id);
    return;
  }
  // A pointer, so that the statement outlives the first try block and preparing and running it can
  // fail with different texts.
  sqlite::Statement* children = nullptr;
  try {
    children =
        &conn.prepare_cached("SELECT id FROM resources WHERE parent_id = ?1 AND workspace_id = ?2");
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("collect_descendant_file_ids: prepare children failed: ") + e.what());
  }
  // Read every child id before descending: the recursion asks for the same cached statement.
  std::vector<std::string> child_ids;
  try {
    children->bind_all(resource_id, workspace_id);
    while (children->step()) {
      try {
        child_ids.push_back(children->get<std::string>(0));
      } catch (const sqlite::SqliteError&) {
        // A row that cannot be read is left out.
      }
    }
  } catch (const sqlite::SqliteError& e) {
    // The cached statement outlives this call, so it is reset before the error leaves, ready for
    // its next user.
    children->reset();
    throw Error(std::string("collect_descendant_file_ids: query children failed: ") + e.what());
  }
  // Needed before the recursion, which binds new values to this same statement; SQLite refuses to
  // bind one that is still being stepped.
  children->reset();
  for (const std::string& child : child_ids) {
    collect_descendant_file_ids(conn, workspace_id, child, ids);
  }
}

std::vector<ExpandedPath> expand_paths_recursive(const base::FileScope& scope,
                                                 const std::vector<std::string>& paths,
                                                 std::size_t max_entries) {
  // Checks every given path before any is listed, so one outside the scope fails the call before a
  // walk begins. Entries found later, inside a folder, are just skipped.
  for (const std::string& given : paths) {
    base::confine_to_file_scope(scope, given, base::FileAccess::Read);
  }
  const base::ResolvedFileScope resolved_scope(scope);
  std::vector<ExpandedPath> out;
  std::size_t seen = 0;
  for (const std::string& given : paths) {
    struct stat info {};
    if (::stat(given.c_str(), &info) != 0) {
      // Saved at once, because building the message could change errno.
      const int err = errno;
      base::write_stderr_line("[expand_paths_recursive] skip '" + given +
                              "' (metadata: " + base::os_error_text(err) + ")\n");
      continue;
    }
    const fs::path path(given);
    // stat follows links, so a dropped link to a folder is walked and a dropped link to a file is
    // listed, although links met inside a folder are skipped.
    if (!S_ISDIR(info.st_mode)) {
      if (++seen > max_entries) throw_too_many();
      // A single file has no folder part: "/tmp/a.txt" gets the relative path "a.txt", or an empty
      // one if its name is not UTF-8.
      out.push_back({given, last_component(path).value_or("")});
      continue;
    }
    FolderWalk walk(resolved_scope, last_component(path).value_or("folder"), out, seen,
                    max_entries);
    // Here the result of the check is used: the folder's real place, from which the entries' real
    // paths are built. If "/tmp/l" leads to "/tmp/d", its entry x is checked as "/tmp/d/x" and
    // reported as "/tmp/l/x".
    walk.walk(path, base::confine_to_file_scope(scope, given, base::FileAccess::Read), "");
  }
  return out;
}

}  // namespace tallow::commands::system
