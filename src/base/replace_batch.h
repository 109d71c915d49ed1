#pragma once
// Many files replaced whole with one flush for them all.
#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/background_close.h"
#include "base/fs.h"

namespace tallow::base {

// Replace-writes of many files: each file's bytes go to a temporary file beside it (named as
// create_temp_file_beside names them), and commit() renames each over its target, so a reader
// sees the old content or the new, never a part. Before the first rename that replaces a file, when
// more than a few files are left, commit() puts them all on the disk with one sync of each file
// system they lie on, so a crash leaves every target old or new. Files that take a free name need
// no sync (a crash can leave them empty or missing, never an old file lost), and a few files are
// renamed without it, as write_file_atomic(Flush::No) does: journaling file systems flush a file
// replaced by a rename before the rename itself, at about the cost of the sync. Temporary files
// not renamed are removed when the batch is destroyed. Each file about to be replaced is held open
// across its rename and closed by `closer`, so the rename only unlinks a name and the old file's
// blocks are freed (and discarded) off the caller's path.
class ReplaceBatch {
 public:
  explicit ReplaceBatch(BackgroundCloser& closer = BackgroundCloser::shared()) noexcept
      : closer_(&closer) {}
  ~ReplaceBatch();
  ReplaceBatch(const ReplaceBatch&) = delete;
  ReplaceBatch& operator=(const ReplaceBatch&) = delete;

  // Writes `bytes` to a new temporary file beside `path` (whose folder must exist). Throws
  // OsError; nothing of that file is left.
  void add(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);
  // Flushes and renames every file added, in order. Throws OsError at the first failure: the
  // files renamed before it hold their new content, the others their old.
  void commit();
  bool empty() const noexcept { return entries_.size() == renamed_; }

 private:
  struct Entry {
    std::filesystem::path temp, target;
  };
  // Puts the files not yet renamed on the disk, one sync of each file system. Throws OsError.
  void sync_unrenamed() const;
  // Holds `target` open, if it can be opened, until the batch hands its descriptors to the closer.
  // Throws only std::bad_alloc.
  void hold(const std::filesystem::path& target);

  BackgroundCloser* closer_;
  std::vector<UniqueFd> held_;
  std::vector<Entry> entries_;
  std::size_t renamed_ = 0;
};

}  // namespace tallow::base
