/*
 * Clears what interrupted operations left in a profile folder and rewrites manifests that differ
 * from their rows. recover_profile first handles staging folders and staged trees, then reads a
 * Snapshot of the rows and scans the disk into Candidates with no hold on the database. A second
 * hold compares unnamed folders and manifests with a fresh Snapshot before they are removed.
 * Manifests are brought in line last, from the ids of the first Snapshot. Each hold is asked for
 * with the same epoch, and an empty one ends the pass with `stopped` set, keeping the counts
 * reached so far.
 */
#include "mutations/recovery.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "db/data_table_write_lock.h"
#include "db/state.h"
#include "mutations/blob_files.h"
#include "mutations/import_blobs.h"
#include "mutations/import_paths.h"
#include "mutations/manifest_backlog.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/staged_tree.h"
#include "mutations/stored_files.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

// Rows whose manifests are compared per hold of DbState, so commands wait briefly.
constexpr std::size_t kManifestBatch = 256;

// Only a hint from the first snapshot: repair_misnamed reads root and name again by id before it
// acts. `workspace_id` is the id as the row has it, not the folder token.
struct FileRow {
  std::string id, name, workspace_id;
};

// What the rows name in one root's folder.
struct RootRows {
  // Rows of kind "file" only; rows of other kinds add just their manifest path.
  std::vector<FileRow> files;
  std::set<std::string> blob_folders;  // folder names (path tokens of the file ids)
  std::set<std::string> manifests;     // manifest paths relative to the root's folder
};

struct Snapshot {
  // Keyed by token rather than id, so a directory name found on disk can be looked up as it is.
  std::map<std::string, RootRows> roots;  // folder name of each root with rows or a root row
  std::vector<std::string> ids;           // every resource
};

// A missing or unreadable folder gives an empty list, and an error midway keeps the names read so
// far. Callers therefore find too little rather than too much. The names are gathered before
// anything is done with them, so a caller may delete entries without disturbing an open iterator.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  return out;
}

// Does not follow links: a symbolic link to a directory answers false, so the pass does not walk
// out of the profile through it. A path that cannot be examined answers false too.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Ids must pass through here before they are compared with folder names from disk; a raw id could
// differ from its folder's name and make a folder in use look unnamed.
std::string folder_token(std::string_view id) {
  std::string token;
  data_root::sanitize_path_token(id, token);
  return token;
}

// Needs the caller's hold of DbState. The query does not filter on deletion, so recycled resources
// still count as naming their stored files and manifests, which keeps them restorable.
Snapshot read_snapshot(sqlite::Connection& conn) {
  Snapshot snap;
  conn.query_map("SELECT id FROM workspaces UNION SELECT id FROM template_libraries",
                 [&](sqlite::Statement& s) {
                   snap.roots[folder_token(s.get<std::string>(0))];
                   return 0;
                 });
  conn.query_map("SELECT id, workspace_id, kind, name, manifest_path FROM resources",
                 [&](sqlite::Statement& s) {
                   std::string id = s.get<std::string>(0);
                   std::string root_id = s.get<std::string>(1);
                   RootRows& root = snap.roots[folder_token(root_id)];
                   if (s.get<std::string>(2) == "file") {
                     root.blob_folders.insert(folder_token(id));
                     // `id` is copied because `snap.ids` takes it last; `root_id` can be moved,
                     // since its token was already used to find `root`.
                     root.files.push_back({id, s.get<std::string>(3), std::move(root_id)});
                   }
                   root.manifests.insert(s.get<std::string>(4));
                   snap.ids.push_back(std::move(id));
                   return 0;
                 });
  return snap;
}

// What the scan found on disk, to be checked against the rows again under DbState.
struct Candidates {
  std::vector<std::pair<std::string, std::string>> blob_folders;  // root token, folder name
  std::vector<std::pair<std::string, std::string>> manifests;     // root token, manifest file
  // Full paths, because these are removed without another look at the rows.
  std::vector<fs::path> staging_files;
  std::vector<std::pair<std::string, FileRow>> misnamed;  // root token, file row
};

// Runs without DbState, so `rows` may already be outdated: a file imported after the snapshot
// shows up here as unnamed and is spared only by the later check. Nothing may be removed from this
// function. With empty `rows`, each stored-file folder and each manifest that is not a temporary
// file becomes a candidate.
void scan_root(const fs::path& workspaces, const std::string& token, const RootRows& rows,
               Candidates& out) {
  const fs::path root = workspaces / token;
  for (const std::string& name : entries(root / data_root::kStoredFilesFolder)) {
    const fs::path folder = root / data_root::kStoredFilesFolder / name;
    if (!rows.blob_folders.contains(name)) {
      // The folder is a candidate as a whole, so staging files inside it are not listed
      // separately.
      out.blob_folders.emplace_back(token, name);
      continue;
    }
    for (const std::string& file : entries(folder)) {
      if (file.ends_with(kImportStagingSuffix) && is_file(folder / file)) {
        out.staging_files.push_back(folder / file);
      }
    }
  }
  for (const std::string& file : entries(root / kResourceManifestFolder)) {
    if (base::is_atomic_write_temp_name(file)) continue;  // a write's temporary file
    // Rows store the path with its folder, the listing gives bare names, so the prefix is added
    // before the lookup.
    if (!rows.manifests.contains(std::string(kResourceManifestFolder) + "/" + file)) {
      out.manifests.emplace_back(token, file);
    }
  }
  for (const FileRow& row : rows.files) {
    // Without a folder there is no stored file to find under an older name.
    if (!is_folder(root / data_root::kStoredFilesFolder / folder_token(row.id))) continue;
    try {
      // The path builder takes the profile folder, the parent of `workspaces`: /p/workspaces gives
      // /p.
      const fs::path expected =
          data_root::build_resource_blob_path(workspaces.parent_path(), row.workspace_id, row.id,
                                              row.name);
      std::error_code ec;
      // Anything at the expected name counts as present, even a dangling link, as the link itself
      // is examined.
      if (!fs::exists(fs::symlink_status(expected, ec))) out.misnamed.emplace_back(token, row);
    } catch (const Error&) {
      // A name that makes no stored path has no file to repair.
    }
  }
}

// Whether the regular file at `path` holds exactly `text`.
bool holds_exactly(const fs::path& path, std::string_view text) {
  // O_NOFOLLOW makes the open fail on a symbolic link, which then counts as differing.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // A size mismatch settles the answer without reading: a file of 120 bytes cannot hold a text of
  // 118.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != text.size()) {
    return false;
  }
  std::string content(text.size(), '\0');
  // One read may return less than asked for, so `done` advances until the buffer is full: 5000
  // bytes may arrive as 4096 and then 904.
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file shrank after its size was taken; like a read error, it counts as
    // differing.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return content == text;
}

// Removes the candidates that no row names now (`now`, read under the caller's hold of DbState).
void remove_candidates(const Snapshot& now, const fs::path& profile_dir, const Candidates& found,
                       RecoveryReport& report) {
  const fs::path workspaces = profile_dir / "workspaces";
  // Null for a root without any row now, in which case nothing in its folder is named.
  const auto rows_of = [&](const std::string& root) -> const RootRows* {
    const auto it = now.roots.find(root);
    return it == now.roots.end() ? nullptr : &it->second;
  };
  // Folders that a reading import made for its files before it takes DbState.
  const std::set<std::string> claimed =
      found.blob_folders.empty() ? std::set<std::string>() : import_claimed_stored_folders(profile_dir);
  for (const auto& [root, folder] : found.blob_folders) {
    const RootRows* rows = rows_of(root);
    if (rows != nullptr && rows->blob_folders.contains(folder)) continue;
    // Matched by folder name alone, under whichever root it lies.
    if (claimed.contains(folder)) continue;
    std::error_code ec;
    if (remove_tree_inside_workspaces(profile_dir, workspaces / root / data_root::kStoredFilesFolder / folder, ec) &&
        !ec) {
      ++report.stored_folders;
    }
  }
  for (const auto& [root, file] : found.manifests) {
    const RootRows* rows = rows_of(root);
    if (rows != nullptr && rows->manifests.contains(std::string(kResourceManifestFolder) + "/" + file)) {
      continue;
    }
    std::error_code ec;
    // False when the file has gone since the scan, so only real removals are counted.
    if (fs::remove(workspaces / root / kResourceManifestFolder / file, ec)) ++report.manifests_removed;
  }
  // No import is between staging and commit while DbState is held here.
  for (const fs::path& file : found.staging_files) {
    std::error_code ec;
    if (fs::remove(file, ec)) ++report.staging_files;
  }
}

// Needs the caller's hold of DbState. The path comes from resolve_resource_blob_file, and a row
// counts as repaired when a regular file stands there afterwards. An error on one row does not
// keep the others from being tried.
void repair_misnamed(sqlite::Connection& conn, const fs::path& profile_dir,
                     const Candidates& found, RecoveryReport& report) {
  for (const auto& [root, row] : found.misnamed) {
    try {
      const auto current = conn.prepare_cached(
                                   "SELECT workspace_id, name FROM resources WHERE id = ?1 AND "
                                   "kind = 'file'")
                               .query_optional(
                                   [](sqlite::Statement& s) {
                                     return std::pair(s.get<std::string>(0),
                                                      s.get<std::string>(1));
                                   },
                                   row.id);
      // Skips a row deleted since the scan, or moved to another root than the one it was scanned
      // in.
      if (!current || folder_token(current->first) != root) continue;
      const fs::path expected = resolve_resource_blob_file(profile_dir, current->first, row.id,
                                                           current->second);
      if (is_file(expected)) ++report.stored_files_renamed;
    } catch (const Error&) {
      // Left as it is.
    }
  }
}

// Works without DbState; the modification time and the claim together decide whether a folder is
// abandoned.
void remove_staging_folders(const fs::path& profile_dir,
                            std::chrono::system_clock::time_point began, RecoveryReport& report) {
  for (const std::string& name : entries(profile_dir)) {
    if (!name.starts_with(kImportStagingFolderPrefix)) continue;
    const fs::path folder = profile_dir / name;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Equal times count as recent: a folder last changed at the very moment the activation began
    // stays.
    if (changed >= began) continue;
    // `claim` lives to the end of the iteration, so the folder stays claimed while it is being
    // removed.
    const std::optional<base::UniqueFd> claim = claim_import_staging_folder(folder);
    if (!claim) continue;  // a reader of this or another process still fills it
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) ++report.staging_folders;
  }
}

// Compares the manifests of `ids` with what their rows give, a batch per hold, and rewrites those
// missing or differing. Answers false when the pass has to stop.
bool bring_manifests_in_line(const db::DbState& db, std::uint64_t epoch,
                             const fs::path& profile_dir, const std::vector<std::string>& ids,
                             RecoveryReport& report) {
  // With 600 ids the batches are [0, 256), [256, 512) and [512, 600).
  for (std::size_t start = 0; start < ids.size(); start += kManifestBatch) {
    const std::size_t end = std::min(ids.size(), start + kManifestBatch);
    // Runs parallel to `batch_ids`: both grow only after the calls that may throw on a bad row, so
    // index i means the same resource in each.
    std::vector<std::pair<fs::path, std::string>> expected;
    std::vector<std::string> batch_ids;
    {
      // The inner block ends this hold before the files are read, so slow disk reads do not keep
      // commands waiting.
      auto guard = hold_profile_db(db, epoch);
      if (!guard) return false;
      for (std::size_t i = start; i < end; ++i) {
        try {
          StoredManifest m = read_resource_manifest(**guard, ids[i]);
          expected.emplace_back(
              resolve_workspace_path(profile_dir, m.workspace_id, m.manifest_path),
              resource_manifest_text(m.manifest));
          batch_ids.push_back(ids[i]);
        } catch (const Error&) {
          // A row gone since the snapshot, or one no manifest can be made of.
        }
      }
    }
    // Only ids are carried over, not the texts made above: a row may change between the two holds,
    // and an old text must not be written over a newer manifest.
    std::vector<std::string> stale;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!holds_exactly(expected[i].first, expected[i].second)) stale.push_back(batch_ids[i]);
    }
    if (stale.empty()) continue;
    auto guard = hold_profile_db(db, epoch);
    if (!guard) return false;
    try {
      refresh_resource_manifests(**guard, profile_dir, stale, ManifestFailure::Skip);
      report.manifests_written += stale.size();
    } catch (const Error&) {
      // The batch could not be written out; the next activation tries again.
    }
  }
  // Also reached when some batches failed; false is kept for a hold that could not be had.
  return true;
}

// Removes the trees whose builder died before it placed them. Answers false when the pass has to
// stop.
bool remove_staged_trees(const db::DbState& db, std::uint64_t epoch, const fs::path& profile_dir,
                         RecoveryReport& report) {
  // Checked before any lock, so a profile without journals does not wait for the write gate.
  if (!has_staging_journals(profile_dir)) return true;
  // Taken before DbState and released after it. Code needing both must keep this order, or two
  // threads could each wait for the lock the other holds.
  std::unique_lock gate(db::data_table_write_gate());
  auto guard = hold_profile_db(db, epoch);
  if (!guard) return false;
  report.staged_trees = remove_abandoned_staged_trees(**guard, profile_dir);
  return true;
}

}  // namespace

RecoveryReport recover_profile(const db::DbState& db, std::uint64_t epoch,
                               const fs::path& profile_dir,
                               std::chrono::system_clock::time_point activation_began) noexcept {
  // Declared outside the try, so counts of finished steps survive an exception.
  RecoveryReport report;
  try {
    remove_staging_folders(profile_dir, activation_began, report);
    if (!remove_staged_trees(db, epoch, profile_dir, report)) {
      report.stopped = true;
      return report;
    }

    // Outlives the hold below, because the scan and the manifest step use it after the lock is
    // released.
    Snapshot snap;
    {
      auto guard = hold_profile_db(db, epoch);
      if (!guard) {
        report.stopped = true;
        return report;
      }
      try {
        snap = read_snapshot(**guard);
      } catch (const std::exception&) {
        // Caught while the guard stands, so DbState's lock is not marked poisoned.
        report.stopped = true;
        return report;
      }
    }
    const fs::path workspaces = profile_dir / "workspaces";
    Candidates found;
    // Driven by the folders on disk, not by the rows, so folders of roots that no longer exist are
    // scanned too. A root with rows but no folder is passed over here; its manifests are still
    // compared in the last step.
    for (const std::string& token : entries(workspaces)) {
      if (!is_folder(workspaces / token)) continue;
      static const RootRows kNone;
      const auto rows = snap.roots.find(token);
      scan_root(workspaces, token, rows == snap.roots.end() ? kNone : rows->second, found);
    }
    {
      // A new hold, since commands may have changed rows during the scan; it must last through
      // both the check and the removal.
      auto guard = hold_profile_db(db, epoch);
      if (!guard) {
        report.stopped = true;
        return report;
      }
      try {
        if (!found.blob_folders.empty() || !found.manifests.empty()) {
          remove_candidates(read_snapshot(**guard), profile_dir, found, report);
        } else {
          // With no folder or manifest candidates the snapshot is not consulted, so an empty one
          // saves reading all the resources again.
          remove_candidates(Snapshot{}, profile_dir, found, report);
        }
        repair_misnamed(**guard, profile_dir, found, report);
      } catch (const std::exception&) {
        // Caught while the guard stands, so DbState's lock is not marked poisoned.
        report.stopped = true;
        return report;
      }
    }
    // Uses the ids of the first snapshot: resources deleted since are skipped, and those added
    // since are not looked at.
    if (!bring_manifests_in_line(db, epoch, profile_dir, snap.ids, report)) {
      report.stopped = true;
      return report;
    }
  } catch (const std::exception&) {
    report.stopped = true;
  }
  return report;
}

// The arguments follow the order of the placeholders, not of the struct's fields, and all the
// counts look alike to the formatter, so a swapped pair would go unnoticed. The text carries its
// own line break.
std::string recovery_log_line(const fs::path& profile_dir, const RecoveryReport& r) {
  return fmt::format(
      "[recovery] {}: removed {} staging folders, {} staging files, {} stored-file folders, {} "
      "manifests, {} staged trees, {} half-made data tables; renamed {} stored files; wrote {} "
      "manifests; finished {} half-made data tables; synced {} data tables, could not sync {}{}\n",
      profile_dir.string(), r.staging_folders, r.staging_files, r.stored_folders,
      r.manifests_removed, r.staged_trees, r.data_tables_removed, r.stored_files_renamed,
      r.manifests_written, r.data_tables_finished, r.data_tables_synced, r.data_tables_unsynced,
      r.stopped ? " (stopped)" : "");
}

}  // namespace tallow::mutations
