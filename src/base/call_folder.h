#pragma once
// The private folder of one call's temporaries (a conversion's copies, a converter's own
// temporary files): made by mkdtemp (mode 0700) in the temporary folder, removed with everything
// in it on every way out of the call, and locked while the call runs. A process that dies in the
// middle of a call leaves its folder unlocked, so the start-up sweep tells such leftovers from the
// folders of calls still running, in this process or in another.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/fs.h"

namespace tallow::base {

class CallFolder {
 public:
  // `prefix` starts the folder's name; it must not hold '/'. Throws OsError.
  static CallFolder create(std::string_view prefix);
  // The same inside the folder `parent` instead of the temporary folder.
  static CallFolder create_in(const std::filesystem::path& parent, std::string_view prefix);

  const std::filesystem::path& path() const noexcept { return dir_.path(); }

 private:
  CallFolder(UniqueFd lock, TempDir dir) : lock_(std::move(lock)), dir_(std::move(dir)) {}
  // Members go in reverse order: the folder is removed while the lock still holds it.
  UniqueFd lock_;
  TempDir dir_;
};

// Removes the folders directly inside `parent` whose names begin with one of `prefixes`, that
// belong to this user, were last changed before `older_than` and that no call holds: what
// CallFolders of dead processes left. Follows no symbolic link. Answers how many it removed; a
// folder that cannot be opened or removed is passed over, so it never fails.
std::size_t remove_abandoned_call_folders(const std::filesystem::path& parent,
                                          std::span<const std::string_view> prefixes,
                                          std::chrono::system_clock::time_point older_than);

}  // namespace tallow::base
