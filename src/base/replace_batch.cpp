#include "base/replace_batch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/fs.h"

namespace tallow::base {

ReplaceBatch::~ReplaceBatch() {
  for (std::size_t i = renamed_; i < entries_.size(); ++i) ::unlink(entries_[i].temp.c_str());
  closer_->close_later(held_);
}

void ReplaceBatch::hold(const std::filesystem::path& target) {
  if (!closer_->try_acquire()) {
    // At the limit: what this batch holds is renamed already, so it can go before waiting.
    closer_->close_later(held_);
    closer_->acquire();
  }
  // O_PATH keeps the inode without reading anything; a target that cannot be opened is not held
  // (the rename then frees nothing here, or fails on its own).
  UniqueFd fd(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    closer_->release(1);
    return;
  }
  try {
    held_.push_back(std::move(fd));
  } catch (...) {
    closer_->release(1);
    throw;
  }
}

void ReplaceBatch::add(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  TempFileBeside tmp = create_temp_file_beside(path, mode);
  try {
    write_all(tmp.fd.get(), bytes);
    if (::close(tmp.fd.release()) != 0) throw OsError(errno);
  } catch (...) {
    ::unlink(tmp.path.c_str());
    throw;
  }
  entries_.push_back({std::move(tmp.path), path});
}

void ReplaceBatch::sync_unrenamed() const {
  std::vector<dev_t> synced;
  std::filesystem::path last_folder;
  for (std::size_t i = renamed_; i < entries_.size(); ++i) {
    const std::filesystem::path folder = entries_[i].temp.parent_path();
    if (folder == last_folder) continue;
    last_folder = folder;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) throw OsError(errno);
    if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
    if (::syncfs(fd.get()) != 0) throw OsError(errno);
    synced.push_back(st.st_dev);
  }
}

void ReplaceBatch::commit() {
  // Up to this many files are renamed without a sync of their own (see the header).
  constexpr std::size_t kUnsynced = 4;
  // A file that takes a free name replaces nothing, so it needs no sync; the sync comes before
  // the first rename that would replace a file.
  bool replacing = false;
  for (; renamed_ < entries_.size(); ++renamed_) {
    const Entry& e = entries_[renamed_];
    if (!replacing) {
      if (::renameat2(AT_FDCWD, e.temp.c_str(), AT_FDCWD, e.target.c_str(), RENAME_NOREPLACE) ==
          0) {
        continue;
      }
      if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) throw OsError(errno);
      replacing = true;
      if (entries_.size() - renamed_ > kUnsynced) sync_unrenamed();
    }
    hold(e.target);
    if (::rename(e.temp.c_str(), e.target.c_str()) != 0) throw OsError(errno);
  }
  closer_->close_later(held_);
}

}  // namespace tallow::base
