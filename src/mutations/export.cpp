/*
 * Copies files and folders of a workspace from the profile's storage into a folder on disk and
 * reports how each file fared. The rows are gathered first: the requested ids, or the workspace's
 * top rows, become roots sorted by path, and each root's subtree becomes a group. Then each item's
 * stored path is cut to begin at its root, cleaned segment by segment and placed below the target.
 * An error while gathering ends the call; an Error from a single item goes into the report and the
 * rest continues.
 */
#include "mutations/export.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>

#include "base/file_copy.h"
#include "base/file_names.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_rows.h"
#include "mutations/subtree.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

struct ExportItem {
  std::string id, kind, name, rel_path;
};

// One root's subtree. `strip` is the number of leading bytes of rel_path that lie above the root,
// and 0 for a root at the top of the workspace.
struct ExportGroup {
  std::vector<ExportItem> items;
  std::size_t strip = 0;
};

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as taken.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Makes the folders of `relative` below `base` one by one, refusing to pass through anything that
// is not a real folder (a symbolic link included), so nothing is written outside `base`.
void create_dirs_below(const fs::path& base, const fs::path& relative) {
  fs::path current = base;
  for (const fs::path& part : relative) {
    current /= part;
    // Creating first and looking only after EEXIST leaves no gap between a test and the creation.
    // What already exists is accepted if it is a real folder; an empty `relative` creates nothing.
    if (::mkdir(current.c_str(), 0777) == 0) continue;
    if (errno != EEXIST) throw base::OsError(errno);
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) throw base::OsError(errno);
    if (!S_ISDIR(st.st_mode)) throw base::OsError(ENOTDIR);
  }
}

// Fails if the destination has appeared since the caller looked, instead of replacing it.
std::uint64_t copy_new(const fs::path& source, const fs::path& destination) {
  try {
    return base::copy_file_atomic(source, destination, base::ExistingTarget::Fail);
  } catch (const Error& e) {
    throw Error(std::string("fs::copy: ") + e.text());
  }
}

// The candidate "stem (n).ext" in the destination's folder.
fs::path numbered(const fs::path& destination, int n) {
  const std::string name = destination.filename().string();
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension. With n = 1, "a.tar.gz" gives
  // "a.tar (1).gz" and ".env" gives ".env (1)".
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  return destination.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
}

ExportItem read_item(sqlite::Statement& s) {
  return {s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2),
          s.get<std::string>(3)};
}

struct Root {
  std::string id, name, rel_path;
};

std::vector<Root> read_roots(sqlite::Connection& conn, const ExportRequest& request) {
  const auto read = [](sqlite::Statement& s) {
    return Root{s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2)};
  };
  std::vector<Root> roots;
  // An empty list means the whole workspace, through its top rows.
  if (request.resource_ids.empty()) {
    try {
      roots = conn.query_map(
          "SELECT id, name, rel_path FROM resources WHERE workspace_id = ?1 AND parent_id IS NULL "
          "ORDER BY rel_path ASC",
          read, request.workspace_id);
    } catch (const sqlite::SqliteError& e) {
      throw CatalogError::sqlite(e);
    }
    return roots;
  }
  std::unordered_set<std::string> seen;
  for (const std::string& id : request.resource_ids) {
    // An id given twice is taken once.
    if (!seen.insert(id).second) continue;
    std::optional<Root> root;
    try {
      root = conn.prepare_cached(
                     "SELECT id, name, rel_path FROM resources WHERE id = ?1 AND workspace_id = ?2")
                 .query_optional(read, id, request.workspace_id);
    } catch (const sqlite::SqliteError&) {
      // A failed lookup is reported like an id that is not in the workspace.
      root.reset();
    }
    if (!root) {
      throw CatalogError::validation("resource not found in workspace: id=" + id +
                                     ", workspace=" + request.workspace_id);
    }
    roots.push_back(std::move(*root));
  }
  // A folder's path is a prefix of the paths below it and so sorts before them. The caller relies
  // on this to meet an outer root before one nested in it.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const Root& a, const Root& b) { return a.rel_path < b.rel_path; });
  return roots;
}

std::vector<ExportGroup> collect_export_groups(sqlite::Connection& conn,
                                               const ExportRequest& request) {
  std::vector<ExportGroup> groups;
  std::unordered_set<std::string> exported;
  for (const Root& root : read_roots(conn, request)) {
    // A root inside an earlier root's subtree is exported once, with that subtree.
    if (exported.contains(root.id)) continue;
    ExportGroup group;
    if (root.rel_path != root.name) {
      // The cut is computed from the two lengths, which is right only when the path really ends
      // with the name. For "Work/2024/notes" and "notes" it is 15 - 5 = 10, so
      // "Work/2024/notes/a.txt" is exported as "notes/a.txt".
      if (!root.rel_path.ends_with(root.name)) {
        throw CatalogError::validation("rel_path '" + root.rel_path + "' does not end with name '" +
                                       root.name + "'");
      }
      group.strip = root.rel_path.size() - root.name.size();
    }
    try {
      // Ordered by path so that a folder comes before its contents.
      group.items = conn.prepare_cached(subtree_cte() +
                                        "SELECT r.id, r.kind, r.name, r.rel_path FROM subtree s "
                                        "JOIN resources r ON r.id = s.id ORDER BY r.rel_path ASC")
                        .query_map(read_item, root.id, request.workspace_id);
    } catch (const sqlite::SqliteError& e) {
      throw CatalogError::sqlite(e);
    }
    if (group.items.empty()) continue;
    for (const ExportItem& item : group.items) exported.insert(item.id);
    groups.push_back(std::move(group));
  }
  return groups;
}

std::string relative_of(const ExportItem& item, std::size_t strip) {
  const std::string& path = item.rel_path;
  if (strip == 0 || path.size() < strip) return path;
  // A byte of the form 10xxxxxx continues a UTF-8 character. If the cut would land on one, as on
  // the second byte of "é" (0xC3 0xA9), the whole path is used instead of a broken text.
  if (strip < path.size() && (static_cast<unsigned char>(path[strip]) & 0xC0) == 0x80) return path;
  return path.substr(strip);
}

}  // namespace

ConflictPolicy parse_conflict_policy(std::string_view text) {
  if (text == "skip") return ConflictPolicy::Skip;
  if (text == "overwrite") return ConflictPolicy::Overwrite;
  if (text == "rename") return ConflictPolicy::Rename;
  throw CatalogError::validation("unknown conflict policy: '" + std::string(text) +
                                 "', expected one of skip/overwrite/rename");
}

// Empty, "." and ".." segments are dropped, not resolved: "a/../b" becomes "a/b" and a leading "/"
// disappears. The result is therefore relative and cannot climb out of the folder it is joined to.
fs::path sanitized_relative_path(std::string_view relative) {
  fs::path out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string_view segment = relative.substr(start, slash - start);
    if (!segment.empty() && segment != "." && segment != "..") {
      out /= base::to_safe_file_name(segment);
    }
    start = slash + 1;
  }
  return out;
}

ExportOutcome copy_file_to_unique_target(const fs::path& profile_dir, std::string_view workspace_id,
                                         std::string_view resource_id, std::string_view name,
                                         const fs::path& target_dir,
                                         const fs::path& relative_destination,
                                         ConflictPolicy policy) {
  const fs::path source =
      data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id, name);
  const fs::path destination = target_dir / relative_destination;
  try {
    // The parents are made for each file and do not depend on the folder rows: a file requested
    // alone, or one whose folder row failed, still gets its path.
    create_dirs_below(target_dir, relative_destination.parent_path());
  } catch (const Error& e) {
    throw Error(std::string("create parent dir: ") + e.text());
  }
  std::error_code ec;
  // Checked before the policy is applied, so a missing stored file is a failure even where Skip
  // would have left the destination alone.
  if (!fs::exists(source, ec)) throw Error("fs::copy: " + base::os_error_text(ENOENT));
  if (!exists_no_follow(destination)) {
    copy_new(source, destination);
    return ExportOutcome::Copied;
  }
  switch (policy) {
    case ConflictPolicy::Skip:
      return ExportOutcome::Skipped;
    case ConflictPolicy::Overwrite:
      try {
        base::copy_file_atomic(source, destination, base::ExistingTarget::Replace);
      } catch (const Error& e) {
        throw Error(std::string("fs::copy: ") + e.text());
      }
      return ExportOutcome::Copied;
    case ConflictPolicy::Rename:
      break;
  }
  // Reached only for Rename with the name taken.
  if (!base::is_valid_utf8(destination.filename().string())) throw Error("invalid file_stem");
  // Takes the lowest free number: with "a.txt" and "a (1).txt" present the copy becomes "a
  // (2).txt". A candidate that gets taken between the test and the copy ends in an error, not in
  // the next number.
  for (int n = 1; n <= 1000; ++n) {
    const fs::path candidate = numbered(destination, n);
    if (exists_no_follow(candidate)) continue;
    copy_new(source, candidate);
    return ExportOutcome::Renamed;
  }
  throw Error("rename exhausted (1..=1000 all taken)");
}

ExportReport export_resources_to_folder(
    sqlite::Connection& conn, const fs::path& profile_dir, const ExportRequest& request,
    const std::function<void(const ExportProgressEvent&)>& progress) {
  const auto started = std::chrono::steady_clock::now();
  require_root(conn, request.workspace_id);
  std::error_code ec;
  if (!fs::is_directory(request.target_dir, ec)) {
    throw Error("target is not an existing directory: " + request.target_dir);
  }
  // Gathered completely before anything is written, so an unknown id or a bad path leaves the
  // target folder untouched.
  const std::vector<ExportGroup> groups = collect_export_groups(conn, request);

  ExportReport report;
  report.target_dir = request.target_dir;
  for (const ExportGroup& group : groups) {
    // The comparison adds 1 for a file and 0 otherwise. The total is needed before the first copy
    // because each progress event carries it.
    for (const ExportItem& item : group.items) report.total_files += item.kind == "file";
  }
  const fs::path target(request.target_dir);
  for (const ExportGroup& group : groups) {
    for (const ExportItem& item : group.items) {
      const std::string relative = relative_of(item, group.strip);
      const fs::path destination = sanitized_relative_path(relative);
      if (item.kind == "file") {
        // The failure is kept with the item's relative path, and the loop goes on to the next
        // item.
        try {
          switch (copy_file_to_unique_target(profile_dir, request.workspace_id, item.id, item.name,
                                             target, destination, request.policy)) {
            case ExportOutcome::Copied:
              ++report.copied;
              break;
            case ExportOutcome::Skipped:
              ++report.skipped;
              break;
            case ExportOutcome::Renamed:
              ++report.renamed;
              break;
          }
        } catch (const Error& e) {
          report.failed.push_back({relative, e.text()});
        }
        // Sent after the attempt and for failed files too, so a listener hears of each file once;
        // folders send no event.
        if (progress) {
          progress({"copying",
                    report.copied + report.skipped + report.renamed + report.failed.size(),
                    report.total_files, relative});
        }
      } else if (item.kind == "folder") {
        // Folders are made for their own sake so that empty ones are exported too. One that
        // already exists is reused, whatever the conflict policy says.
        try {
          create_dirs_below(target, destination);
        } catch (const Error& e) {
          report.failed.push_back({relative, std::string("create_dir_all: ") + e.text()});
        }
      } else {
        report.failed.push_back({relative, "unknown kind: " + item.kind});
      }
    }
  }
  report.elapsed_ms = export_elapsed_ms(std::chrono::steady_clock::now() - started);
  return report;
}

}  // namespace tallow::mutations
