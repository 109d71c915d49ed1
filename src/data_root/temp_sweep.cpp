/*
 * Provides a profile's temporary folder and clears out what unfinished writes left behind.
 * remove_leftover_temp_files opens the profile folder and works downwards by descriptor, naming
 * one entry at a time relative to its parent, so no link below the profile is followed. One cutoff
 * governs both the search for atomic-write leftovers and the emptying of the temporary folder,
 * sparing entries of writers still at work. Failures are passed over and add nothing to the count.
 */
#include "data_root/temp_sweep.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fs.h"

namespace tallow::data_root {

namespace {

// The folder `name` inside the folder `dir`, opened without following a symbolic link; an empty
// handle when it is missing, not a folder, or a link.
base::UniqueFd open_folder_at(int dir, const char* name) {
  return base::UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in the folder `dir` (without "." and ".."); empty when it cannot be listed.
std::vector<std::string> entry_names(int dir) {
  // The names are gathered before the caller removes anything, so deletions cannot disturb the
  // listing.
  std::vector<std::string> names;
  // closedir also closes the descriptor it was given, so the listing gets a duplicate and `dir`
  // stays open. Both share one read position: a second listing through the same `dir` would start
  // where the first ended, so a folder has to be opened anew for each listing.
  const int own = ::dup(dir);
  if (own < 0) return names;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    ::close(own);
    return names;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

using Cutoff = std::chrono::system_clock::time_point;

bool changed_before(const struct stat& st, Cutoff cutoff) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // The comparison is strict: with a cutoff at 100 s, a change at 99.9 s counts as before and one
  // at exactly 100 s does not.
  return changed < cutoff;
}

std::size_t remove_temp_files_in(int dir, Cutoff cutoff) {
  std::size_t removed = 0;
  for (const std::string& name : entry_names(dir)) {
    if (!base::is_atomic_write_temp_name(name)) continue;
    struct stat st {};
    // A link that bears a temporary name is examined as a link, fails the regular-file test and
    // stays.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !changed_before(st, cutoff)) {
      continue;
    }
    // A file that its writer has renamed or removed since the listing makes this fail and is not
    // counted.
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::size_t sweep_root_folder(int root, Cutoff cutoff) {
  const base::UniqueFd velko = open_folder_at(root, ".velko");
  if (!velko) return 0;
  std::size_t removed = remove_temp_files_in(velko.get(), cutoff);
  if (const base::UniqueFd manifests = open_folder_at(velko.get(), "manifests")) {
    if (const base::UniqueFd resources = open_folder_at(manifests.get(), "resources"))
      removed += remove_temp_files_in(resources.get(), cutoff);
  }
  if (const base::UniqueFd blobs = open_folder_at(velko.get(), "blobs")) {
    // Each stored file has a folder of its own, so the leftovers lie one level below `blobs`;
    // plain files at this level do not open as folders and are skipped.
    for (const std::string& id : entry_names(blobs.get())) {
      if (const base::UniqueFd blob = open_folder_at(blobs.get(), id.c_str()))
        removed += remove_temp_files_in(blob.get(), cutoff);
    }
  }
  return removed;
}

// Removes the entry `name` of the folder `dir`: a folder with everything below it (links
// removed, never followed), anything else by itself. Answers whether it is gone.
bool remove_entry_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    if (const base::UniqueFd folder = open_folder_at(dir, name.c_str())) {
      for (const std::string& child : entry_names(folder.get())) {
        // The answer can be ignored: a child that stays makes the removal of its folder fail
        // below, which reports the failure upwards.
        remove_entry_at(folder.get(), child);
      }
    }
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
  }
  return ::unlinkat(dir, name.c_str(), 0) == 0;
}

std::size_t empty_temp_folder(int profile, Cutoff cutoff) {
  const std::string folder_name(kProfileTempFolder);
  const base::UniqueFd temp = open_folder_at(profile, folder_name.c_str());
  if (!temp) return 0;
  std::size_t removed = 0;
  for (const std::string& name : entry_names(temp.get())) {
    struct stat st {};
    // Only the entry's own time is compared; what an old folder holds goes with it, without a
    // check of the children's times.
    if (::fstatat(temp.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !changed_before(st, cutoff)) {
      continue;
    }
    // Counts entries of the temporary folder itself, so a folder with ten files adds one.
    if (remove_entry_at(temp.get(), name)) ++removed;
  }
  return removed;
}

}  // namespace

std::filesystem::path profile_temp_dir(const std::filesystem::path& profile_dir) {
  std::filesystem::path folder = profile_dir / kProfileTempFolder;
  // Creating first and looking afterwards leaves no gap in which another process could make the
  // folder unnoticed. An existing folder keeps its mode.
  if (::mkdir(folder.c_str(), 0700) == 0) return folder;
  if (errno != EEXIST) throw base::OsError(errno);
  // The sweep follows no link, so neither does a writer.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) throw base::OsError(errno);
  if (!S_ISDIR(st.st_mode)) throw base::OsError(ENOTDIR);
  return folder;
}

std::size_t remove_leftover_temp_files(const std::filesystem::path& profile_dir,
                                       Cutoff older_than) {
  const base::UniqueFd profile = open_folder_at(AT_FDCWD, profile_dir.c_str());
  if (!profile) return 0;
  std::size_t removed = remove_temp_files_in(profile.get(), older_than);
  removed += empty_temp_folder(profile.get(), older_than);
  const base::UniqueFd workspaces = open_folder_at(profile.get(), "workspaces");
  if (!workspaces) return removed;
  for (const std::string& id : entry_names(workspaces.get())) {
    if (const base::UniqueFd root = open_folder_at(workspaces.get(), id.c_str()))
      removed += sweep_root_folder(root.get(), older_than);
  }
  return removed;
}

}  // namespace tallow::data_root
