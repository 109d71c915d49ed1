/*
 * Makes folders that only their owner can open and tightens ones that already exist. Both public
 * functions rely on make_owner_only, but ensure_private_folder throws its error while
 * restrict_profile_vaults ignores it and goes on to the next profile.
 */
#include "data_root/private_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"

namespace tallow::data_root {

namespace fs = std::filesystem;

namespace {

// Gives the folder at `dir` mode 0700 without following a link there. Answers errno, 0 on success.
int make_owner_only(const fs::path& dir) {
  // Check and change use one descriptor, so both concern the same folder even if the path is
  // replaced in between.
  const base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  // The mask includes the setuid, setgid and sticky bits, so 02700 is also reset to 0700.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return errno;
  return 0;
}

}  // namespace

void ensure_private_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) throw base::OsError(ec.value());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw base::OsError(errno);
  // Needed after EEXIST, because mkdir leaves an existing folder's mode alone.
  if (const int err = make_owner_only(dir); err != 0) throw base::OsError(err);
}

void restrict_profile_vaults(const fs::path& data_root) noexcept {
  std::error_code ec;
  for (fs::directory_iterator it(data_root / "profiles", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (!fs::is_directory(it->symlink_status(type_ec)) || type_ec) continue;
    const fs::path vault = it->path() / kAuthVaultFolder;
    if (fs::is_directory(fs::symlink_status(vault, type_ec)) && !type_ec) make_owner_only(vault);
  }
}

}  // namespace tallow::data_root
