#pragma once
// File-system primitives: operating-system error texts, atomic replace-writes, renames that never
// overwrite, the temporary folder and private temporary directories.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallow::base {

// "{strerror text} (os error {errno})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// An operating-system failure; its text is os_error_text(code).
class OsError : public Error {
 public:
  explicit OsError(int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Owns a file descriptor and closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor (and sees that close's error).
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, repeating partial and interrupted writes. Throws OsError, or
// Error "failed to write whole buffer" when a write accepts no bytes.
void write_all(int fd, std::string_view bytes);

// The whole content of the file at `path`. Throws OsError (code ENOENT when there is none).
std::string read_file(const std::filesystem::path& path);

// Reads `fd` from its offset to its end, repeating interrupted reads, but stops once more than
// `max_bytes` have been read, so a file that grew past a limit after it was measured is still
// refused without reading it all. Answers the bytes read: longer than `max_bytes` when the file
// holds more (then at most 64 KiB past the limit). `expected_size` (a size just measured) is
// the first read's room. Throws OsError.
std::string read_up_to(int fd, std::uint64_t max_bytes, std::uint64_t expected_size = 0);

// Whether a replace-write waits for the bytes to reach the disk before the rename.
enum class Flush { No, Yes };

// Writes `bytes` to a new temporary file beside `path`, flushes it to disk (unless Flush::No) and
// renames it over `path`, so readers see the old content or the new, never a part. `mode` is
// filtered by the umask (0600 for secrets). A symbolic link at `path` is replaced, not followed.
// On failure the temporary file is removed and the old file stays. Throws OsError.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       mode_t mode = 0666, Flush flush = Flush::Yes);

// Writes `bytes` to the new file `path` (created exclusively with `mode`, links not followed), so
// it holds them from the moment it exists; a crash can leave it partly written. Answers false,
// writing nothing, when something already has that name. Throws OsError; a file this call created
// is removed again.
bool write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// A new, empty file beside `target`, named "." + (target's name cut to 200 bytes) + ".tmp-" +
// random hex and created exclusively with `mode`, for a write that is renamed into place. Throws
// OsError (the folder's error when it cannot be created there).
struct TempFileBeside {
  UniqueFd fd;
  std::filesystem::path path;
};
TempFileBeside create_temp_file_beside(const std::filesystem::path& target, mode_t mode = 0666);

// A replace-write made in pieces, as write_file_atomic makes it in one: the pieces go to a new
// temporary file beside `path`, and commit() flushes it to disk (unless Flush::No), renames it over
// `path` and flushes the folder. Destroyed before its commit, or after a failed one, it removes the
// temporary file and `path` stays as it was.
class AtomicFileWriter {
 public:
  // Throws OsError (as create_temp_file_beside).
  explicit AtomicFileWriter(const std::filesystem::path& path, mode_t mode = 0666);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Appends `bytes`. Throws as write_all.
  void write(std::string_view bytes);
  // Throws OsError.
  void commit(Flush flush = Flush::Yes);
  // The bytes written so far.
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  TempFileBeside tmp_;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

// Whether `name` has the form of the temporary files above (create_temp_file_beside,
// write_file_atomic): "." + the target's name (cut to at most 200 bytes) + ".tmp-" + 12 lowercase
// hexadecimal digits. Such a file outlives its write only when the process died before the rename.
bool is_atomic_write_temp_name(std::string_view name) noexcept;

// Whether `path` lies strictly inside `folder`, compared component by component: "/a/bc" is not
// inside "/a/b", and the folder itself is not inside it. Both are taken as given, so resolve links
// first where they matter. Never fails.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// What is at `path`, links followed: nothing (or nothing this process may look at), a folder, or
// anything else (a file, a device, ...). Never fails.
enum class EntryKind { None, Folder, Other };
EntryKind entry_kind(const std::filesystem::path& path) noexcept;

// Renames `from` to `to` and fails with EEXIST ("File exists (os error 17)") when `to` exists.
// On a file system without RENAME_NOREPLACE a file is moved by link + unlink, which is just as
// safe; a directory there fails with the file system's error. Throws OsError.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// What remove_quietly removes: the entry alone (a file, a link, an empty folder), or a folder with
// everything in it.
enum class Removal { Entry, Tree };

// Removes what is at `path`, if anything, and ignores every failure: for clean-up on a path whose
// own error is already being reported. A folder that is not empty stays unless `what` is Tree.
void remove_quietly(const std::filesystem::path& path, Removal what = Removal::Entry) noexcept;

// Flushes a folder's entries to disk (after a rename into it); best effort, never fails.
void sync_directory(const std::filesystem::path& dir) noexcept;

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_directory();

// A directory of its own (mode 0700, made by mkdtemp under temp_directory()), removed with all
// its content when the object is destroyed.
class TempDir {
 public:
  // `prefix` starts the directory's name; it must not hold '/'. Throws OsError.
  static TempDir create(std::string_view prefix = "tallowmere-");
  // The same inside `parent` (which must exist), for work that must stay on one file system.
  static TempDir create_in(const std::filesystem::path& parent, std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove_now() noexcept;
  std::filesystem::path path_;
};

}  // namespace tallow::base
