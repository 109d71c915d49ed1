#pragma once
// A small tmpfs mounted over a temporary folder for the length of a test: a data root that fills
// up, or one turned read-only. Mounting needs the privilege to mount (root in CI's container);
// without it `mount` answers why, and the test skips saying so.
#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/fs.h"

namespace tallow::testing {

class ScratchMount {
 public:
  // A tmpfs of `bytes` over a new temporary folder, or none and `why` says what refused it.
  static std::optional<ScratchMount> mount(std::size_t bytes, std::string& why) {
    base::TempDir folder = base::TempDir::create("scratch-mount-");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = "cannot mount a tmpfs here (" + base::os_error_text(errno) + ")";
      return std::nullopt;
    }
    return ScratchMount(std::move(folder));
  }

  ScratchMount(ScratchMount&& other) noexcept
      : folder_(std::move(other.folder_)), mounted_(std::exchange(other.mounted_, false)) {}
  ScratchMount& operator=(ScratchMount&&) = delete;
  ~ScratchMount() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }

  const std::filesystem::path& path() const { return folder_.path(); }

  // Turns the file system read-only (true) or writable again; answers the errno, 0 when done.
  int set_read_only(bool read_only) {
    unsigned long flags = MS_REMOUNT;
    if (read_only) flags |= MS_RDONLY;
    return ::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, nullptr) == 0 ? 0 : errno;
  }

 private:
  explicit ScratchMount(base::TempDir folder) : folder_(std::move(folder)), mounted_(true) {}

  base::TempDir folder_;
  bool mounted_;
};

}  // namespace tallow::testing
