#pragma once
// Streaming file copies that never leave a part-written file under the target's name: the bytes
// go to a new file first (a temporary one beside the target, or a target that must not exist yet)
// and only a complete copy gets the target's name. Nothing is held in memory beyond one buffer.
#include <cstdint>
#include <filesystem>

#include "base/fs.h"

namespace tallow::base {

// A copy's failure on the target's side: making, writing, flushing, closing or naming the new
// file (a full disk, a read-only or failing file system). Any other OsError of a copy is the
// source's.
class CopyTargetError : public OsError {
 public:
  explicit CopyTargetError(int code) : OsError(code) {}
};

// What a copy does when something already exists at its target.
enum class ExistingTarget {
  Fail,     // EEXIST, the existing entry left untouched (a dangling symbolic link counts)
  Replace,  // the entry is replaced; a symbolic link is replaced itself, never followed
};

// Opens `source` for reading, following links, and checks it is a regular file: a folder fails
// with EISDIR, anything else that is not a regular file (a FIFO, a device, a socket) with
// Error "not a regular file", without blocking on it. Throws OsError or Error.
UniqueFd open_regular_file(const std::filesystem::path& source);

// Copies the regular file `source` into a temporary file beside `target`, then renames it to
// `target` as `existing` says. Answers the number of bytes copied. On failure the temporary file
// is removed and `target` is as it was. Throws CopyTargetError for the target's side, OsError for
// the source's, or Error for a source that is not a regular file (see open_regular_file). With
// Flush::Yes the copy reaches the disk before the rename, and the folder's entry after it.
std::uint64_t copy_file_atomic(const std::filesystem::path& source,
                               const std::filesystem::path& target, ExistingTarget existing,
                               Flush flush = Flush::No);

// Gives `target` the regular file `source` without copying its bytes: a hard link to it under a
// temporary name beside `target` is renamed over `target` and the folder flushed. The two names
// then share one file, so this is for a source that is already on disk and that nothing writes
// before it is removed (a backup put back just before it is deleted). Where the file system
// cannot link it there (another file system, no hard links), it copies as copy_file_atomic with
// Flush::Yes. On failure `target` is as it was. Throws OsError, or Error for a source that is not
// a regular file.
void link_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the regular file `source` into the new file `target` (created exclusively, mode 0666
// filtered by the umask; EEXIST when anything is there). Answers the number of bytes copied. On
// failure a `target` this call created is removed. Throws like copy_file_atomic.
std::uint64_t copy_file_new(const std::filesystem::path& source,
                            const std::filesystem::path& target);

// Copies the folder `source` into `target`, creating `target` with its missing parents: each
// sub-folder (not a link to one) recursively, every other entry as a file copy that reads through
// links and replaces an existing file (copy_file_atomic). Stops at the first failure and throws
// it; what was copied so far stays.
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tallow::base
