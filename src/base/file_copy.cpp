/*
 * Copies regular files and folder trees, and sorts a file copy's failures into the source's and
 * the target's. copy_contents lets the kernel move the bytes where it can and hands over to
 * copy_by_reading where it cannot. copy_file_atomic and copy_file_new wrap it with their own way
 * of naming the result and cleaning up. link_file_atomic tries a hard link first and falls back on
 * copy_file_atomic, which copy_dir_recursive also uses for entries that are not folders.
 */
#include "base/file_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace tallow::base {
namespace {

// Copies with read/write, for the file systems and file kinds copy_file_range refuses, and to
// tell which side an error of copy_file_range was on.
std::uint64_t copy_by_reading(int in, int out, std::uint64_t copied) {
  std::array<char, 128 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno);
    }
    if (n == 0) return copied;
    try {
      write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } catch (const OsError& e) {
      // Marks a failed write as the target's; a failed read above stays a plain OsError and so
      // counts as the source's.
      throw CopyTargetError(e.code());
    }
    copied += static_cast<std::uint64_t>(n);
  }
}

// Errors of copy_file_range that only the target's side gives.
bool target_side(int code) {
  return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS;
}

std::uint64_t copy_contents(int in, int out) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::uint64_t copied = 0;
  for (;;) {
    // Null offsets make the call use and advance the descriptors' own positions, so
    // copy_by_reading can take over after a partial copy without repeating or skipping bytes. At 1
    // GiB a call, a 2.5 GiB file needs at least three calls that copy.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return copied;
    if (errno == EINTR) continue;
    // EIO may be either side's: the plain copy goes on from where this one stopped and tells.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM || errno == EIO) {
      return copy_by_reading(in, out, copied);
    }
    if (target_side(errno)) throw CopyTargetError(errno);
    throw OsError(errno);
  }
}

}  // namespace

UniqueFd open_regular_file(const std::filesystem::path& source) {
  // Non-blocking, so opening a FIFO with no writer does not hang before the type check.
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw OsError(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno);
  // Opening a folder read-only succeeds, so EISDIR has to be raised by hand.
  if (S_ISDIR(st.st_mode)) throw OsError(EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw OsError(errno);
  return fd;
}

std::uint64_t copy_file_atomic(const std::filesystem::path& source,
                               const std::filesystem::path& target, ExistingTarget existing,
                               Flush flush) {
  // Opened before the temporary file is made, so a bad source leaves nothing to clean up.
  UniqueFd in = open_regular_file(source);
  TempFileBeside tmp = [&] {
    try {
      return create_temp_file_beside(target);
    } catch (const OsError& e) {
      throw CopyTargetError(e.code());
    }
  }();
  try {
    const std::uint64_t copied = copy_contents(in.get(), tmp.fd.get());
    // The source is finished with here, so an OsError from any step in this block is the target's.
    try {
      // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
      // bytes never reached the disk.
      if (flush == Flush::Yes && ::fsync(tmp.fd.get()) != 0) throw OsError(errno);
      // close can report a delayed write error. release gives the descriptor up first, so the
      // UniqueFd does not close the same number again.
      if (::close(tmp.fd.release()) != 0) throw OsError(errno);
      if (existing == ExistingTarget::Replace) {
        if (::rename(tmp.path.c_str(), target.c_str()) != 0) throw OsError(errno);
      } else {
        rename_no_replace(tmp.path, target);
      }
      if (flush == Flush::Yes) sync_directory(target.parent_path());
    } catch (const OsError& e) {
      throw CopyTargetError(e.code());
    }
    return copied;
  } catch (...) {
    ::unlink(tmp.path.c_str());
    throw;
  }
}

void link_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) throw OsError(errno);
  if (!S_ISREG(st.st_mode)) {
    copy_file_atomic(source, target, ExistingTarget::Replace, Flush::Yes);  // refuses it
    return;
  }
  for (int attempt = 0;; ++attempt) {
    // The name is reserved by creating it, then freed for the link.
    std::filesystem::path tmp = create_temp_file_beside(target).path;
    ::unlink(tmp.c_str());
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      // Someone else may take the freed name before linkat does. After 16 retries the copy below
      // is used instead.
      if (errno == EEXIST && attempt < 16) continue;
      // EXDEV, EPERM, EMLINK, ENOTSUP…: the bytes are copied instead.
      copy_file_atomic(source, target, ExistingTarget::Replace, Flush::Yes);
      return;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      // Saved first, because the unlink may change errno.
      const int err = errno;
      ::unlink(tmp.c_str());
      throw OsError(err);
    }
    sync_directory(target.parent_path());
    return;
  }
}

std::uint64_t copy_file_new(const std::filesystem::path& source,
                            const std::filesystem::path& target) {
  UniqueFd in = open_regular_file(source);
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  // Thrown before the try block is entered, so an entry that already existed is not unlinked.
  if (!out) throw CopyTargetError(errno);
  try {
    const std::uint64_t copied = copy_contents(in.get(), out.get());
    if (::close(out.release()) != 0) throw CopyTargetError(errno);
    return copied;
  } catch (...) {
    ::unlink(target.c_str());
    throw;
  }
}

void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) throw OsError(ec.value());
  std::filesystem::directory_iterator it(source, ec);
  if (ec) throw OsError(ec.value());
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw OsError(ec.value());
    const std::filesystem::path child = target / it->path().filename();
    // The entry's own type counts, not that of a link's target, so a link back to a parent folder
    // cannot make the recursion endless. A link to a folder goes to copy_file_atomic and fails
    // there with EISDIR.
    const bool folder = it->symlink_status(ec).type() == std::filesystem::file_type::directory;
    if (ec) throw OsError(ec.value());
    if (folder) {
      copy_dir_recursive(it->path(), child);
    } else {
      copy_file_atomic(it->path(), child, ExistingTarget::Replace);
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here.
  if (ec) throw OsError(ec.value());
}

}  // namespace tallow::base
