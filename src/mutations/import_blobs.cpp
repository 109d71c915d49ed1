/*
 * Puts an import's stored files in place in two steps and takes them away again on failure.
 * write_import_blobs fills temporary names beside the final ones, then promote_import_blobs
 * renames them, and each cleans up after itself if it throws. Once promotion has succeeded, undo
 * is up to the caller: the staged list serves a failed commit, the pending records and ids a
 * failure after it.
 */
#include "mutations/import_blobs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/file_names.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/stored_files.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so even a dangling symbolic link counts as an existing entry. Any
// lstat error counts as absent; the no-replace rename at promotion still refuses an occupied name.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

[[noreturn]] void throw_target_exists(const fs::path& final_path) {
  throw Error("import blob target already exists: " + final_path.string());
}

// Writes the bytes into the new file `temp` (never an existing one).
void write_new_file(const fs::path& temp, const fs::path& final_path,
                    const std::vector<std::uint8_t>& bytes) {
  base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) throw_target_exists(final_path);
    throw base::OsError(errno);
  }
  try {
    base::write_all(fd.get(),
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Closed by hand because close can still report a write error. release gives up ownership
    // first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) throw base::OsError(errno);
  } catch (...) {
    // This file is not in the caller's staged list yet, so a partly written one has to be removed
    // here.
    base::remove_quietly(temp);
    throw;
  }
}

// Moves a privately copied file to `temp`, copying it where the two lie on different volumes.
void move_copied_file(const fs::path& copied, const fs::path& temp, const fs::path& final_path) {
  try {
    base::rename_no_replace(copied, temp);
  } catch (const base::OsError& e) {
    if (e.code() == EEXIST) throw_target_exists(final_path);
    // A rename cannot cross volumes and fails with EXDEV; only then is the content copied.
    if (e.code() != EXDEV) throw;
    base::copy_file_new(copied, temp);
  }
}

}  // namespace

std::string import_staging_name(std::string_view stored_name, std::string_view resource_id) {
  // The 2 stands for the two dots. With a 36-byte id and the 10-byte suffix, 48 bytes are fixed
  // and 207 of the 255 remain for the stored name. The id is never cut, so names that shorten to
  // the same text still differ.
  const std::size_t fixed = 2 + resource_id.size() + kImportStagingSuffix.size();
  // The sizes are unsigned, so a plain subtraction would wrap for a very long id.
  const std::size_t room = fixed < base::kMaxFileNameBytes ? base::kMaxFileNameBytes - fixed : 0;
  std::string name = ".";
  name += base::cut_to_bytes(stored_name, room);
  name += '.';
  name += resource_id;
  name += kImportStagingSuffix;
  return name;
}

std::vector<StagedImportBlob> write_import_blobs(const fs::path& profile_dir,
                                                 const std::vector<PendingImportBlob>& pending,
                                                 CreatedFolders& folders) {
  std::vector<StagedImportBlob> staged;
  try {
    for (const PendingImportBlob& blob : pending) {
      if (!blob.stored_path || (!blob.bytes && !blob.copied_file && !blob.placed_file)) continue;
      const fs::path final_path =
          resolve_workspace_path(profile_dir, blob.workspace_id, *blob.stored_path);
      // Already in place, so it stays out of the staged list, and neither promotion nor the staged
      // undo touches it.
      if (blob.placed_file == final_path) continue;
      const fs::path folder = final_path.parent_path();
      if (folder.empty()) throw Error("blob path has no parent");
      const std::string file_name = final_path.filename().string();
      if (file_name.empty() || file_name == "..") throw Error("blob path has no file name");
      const fs::path temp = folder / import_staging_name(file_name, blob.resource_id);
      folders.create(folder);
      // An early refusal before any content is written. The name can still be taken afterwards,
      // which promotion checks again.
      if (exists_no_follow(final_path)) throw_target_exists(final_path);
      if (blob.bytes) {
        write_new_file(temp, final_path, *blob.bytes);
      } else {
        move_copied_file(blob.copied_file ? *blob.copied_file : *blob.placed_file, temp,
                         final_path);
      }
      // Added only once the temporary file is complete, so the cleanup below removes just the
      // files this call made.
      staged.push_back({temp, final_path});
    }
  } catch (...) {
    for (const StagedImportBlob& s : staged) base::remove_quietly(s.temp);
    throw;
  }
  return staged;
}

void promote_import_blobs(const std::vector<StagedImportBlob>& staged) {
  // Declared outside the try so the handler knows how far it got. If the third of four renames
  // fails, promoted is 2: the first two final files are removed along with the remaining
  // temporaries, while the entry occupying the third name is left alone.
  std::size_t promoted = 0;
  try {
    for (; promoted < staged.size(); ++promoted) {
      try {
        base::rename_no_replace(staged[promoted].temp, staged[promoted].final);
      } catch (const base::OsError& e) {
        if (e.code() == EEXIST) throw_target_exists(staged[promoted].final);
        throw;
      }
    }
  } catch (...) {
    for (const StagedImportBlob& s : staged) base::remove_quietly(s.temp);
    for (std::size_t i = 0; i < promoted; ++i) base::remove_quietly(staged[i].final);
    throw;
  }
}

// Call only after promote_import_blobs has returned, since it removes each final name without
// checking who created it.
void remove_promoted_import_blobs(const std::vector<StagedImportBlob>& staged) noexcept {
  for (const StagedImportBlob& s : staged) base::remove_quietly(s.final);
}

void remove_import_blob_files(const fs::path& profile_dir,
                              const std::vector<PendingImportBlob>& pending) noexcept {
  // Works from the pending records rather than the staged list, so files taken where they lay are
  // removed too. A path that cannot be resolved is passed over and the rest still go.
  for (const PendingImportBlob& blob : pending) {
    if (!blob.stored_path) continue;
    try {
      base::remove_quietly(
          resolve_workspace_path(profile_dir, blob.workspace_id, *blob.stored_path));
    } catch (const Error&) {}
  }
}

void remove_import_manifests(const fs::path& profile_dir, std::string_view workspace_id,
                             const std::vector<std::string>& resource_ids) noexcept {
  for (const std::string& id : resource_ids) {
    try {
      base::remove_quietly(
          resolve_workspace_path(profile_dir, workspace_id, resource_manifest_path(id)));
    } catch (const Error&) {}
  }
}

void compensate_failed_import(
    sqlite::Connection& conn, const std::vector<std::string>& resource_ids,
    const std::unordered_map<std::string, std::string>& parent_stamps) noexcept {
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    delete_resource_fts_rows(conn, resource_ids);
    for (const std::string& id : resource_ids) {
      conn.prepare_cached("DELETE FROM resources WHERE id = ?1").execute(id);
    }
    // The recount follows the deletes so that it no longer sees the removed children, and the old
    // time is written after it so that the earlier value stands. For parents the import itself
    // made, the update matches no row.
    for (const auto& [parent, stamp] : parent_stamps) {
      refresh_parent_child_counts(conn, parent);
      conn.prepare_cached("UPDATE resources SET updated_at = ?1 WHERE id = ?2")
          .execute(stamp, parent);
    }
    tx.commit();
  } catch (...) {
    // The import's own error stays the reply.
  }
}

}  // namespace tallow::mutations
