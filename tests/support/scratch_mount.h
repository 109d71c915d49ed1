#pragma once
// A small tmpfs mounted over a temporary folder for the length of a test (a data root that fills
// up, or one turned read-only), and a folder made read-only by a bind mount. Mounting needs the
// privilege to mount (root in CI's container); without it they answer why, and the test skips
// saying so.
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

// A folder bound over itself read-only for the length of a test, while the rest of its file
// system stays writable (files open there elsewhere are no obstacle, unlike a remount).
class ReadOnlyBind {
 public:
  // None when mounting is refused, and `why` says so.
  static std::optional<ReadOnlyBind> over(const std::filesystem::path& folder, std::string& why) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why = "cannot bind-mount a folder here (" + base::os_error_text(errno) + ")";
      return std::nullopt;
    }
    ReadOnlyBind bind(folder);
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why = "cannot make a bind mount read-only here (" + base::os_error_text(errno) + ")";
      return std::nullopt;
    }
    return bind;
  }

  ReadOnlyBind(ReadOnlyBind&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  ReadOnlyBind& operator=(ReadOnlyBind&&) = delete;
  ~ReadOnlyBind() {
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }

 private:
  explicit ReadOnlyBind(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path folder_;
};

}  // namespace tallow::testing
