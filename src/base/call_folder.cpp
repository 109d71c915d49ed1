/*
 * Pairs each temporary folder with an exclusive flock on the folder itself, and sweeps away
 * folders whose lock nobody holds. The lock lives as long as the open descriptor, so the kernel
 * drops it when the process dies. A new folder is unlocked for a moment between its making and its
 * locking; only the sweep's age test keeps it from being taken then.
 */
#include "base/call_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace tallow::base {

namespace {

// O_CLOEXEC matters for the lock too: a program started meanwhile would otherwise inherit the
// descriptor and could keep the folder locked after this process ends.
UniqueFd open_folder(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::chrono::system_clock::time_point changed_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

CallFolder CallFolder::create(std::string_view prefix) {
  TempDir dir = TempDir::create(prefix);
  UniqueFd lock = open_folder(dir.path());
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) throw OsError(errno);
  return CallFolder(std::move(lock), std::move(dir));
}

CallFolder CallFolder::create_in(const std::filesystem::path& parent, std::string_view prefix) {
  TempDir dir = TempDir::create_in(parent, prefix);
  UniqueFd lock = open_folder(dir.path());
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) throw OsError(errno);
  return CallFolder(std::move(lock), std::move(dir));
}

std::size_t remove_abandoned_call_folders(const std::filesystem::path& parent,
                                          std::span<const std::string_view> prefixes,
                                          std::chrono::system_clock::time_point older_than) {
  // Names are gathered first, so nothing is removed from the folder while it is being listed.
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(parent.c_str())) {
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      for (std::string_view prefix : prefixes) {
        if (name.starts_with(prefix) && name.size() > prefix.size()) {
          names.emplace_back(name);
          break;
        }
      }
    }
    ::closedir(listing);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const std::filesystem::path path = parent / name;
    // Stays open to the end of this turn, so the lock taken below covers the removal.
    const UniqueFd folder = open_folder(path);
    struct stat st {};
    // Owner and age are read from the open descriptor, not the path. The lock is tried last and
    // without waiting: a running call's folder is skipped at once.
    if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid() ||
        changed_at(st) >= older_than || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) ++removed;
  }
  return removed;
}

}  // namespace tallow::base
