#include "sqlite/background_checkpoint.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace tallow::sqlite {

BackgroundCheckpoint::BackgroundCheckpoint(sqlite3* db, std::string path, int pages) noexcept
    : db_(db), path_(std::move(path)), pages_(pages) {
  sqlite3_wal_hook(db_, &BackgroundCheckpoint::on_commit, this);
}

BackgroundCheckpoint::~BackgroundCheckpoint() {
  sqlite3_wal_hook(db_, nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (own_ != nullptr) sqlite3_close(own_);
}

int BackgroundCheckpoint::on_commit(void* self, sqlite3* db, const char* schema,
                                    int pages) noexcept {
  auto& checkpoint = *static_cast<BackgroundCheckpoint*>(self);
  if (pages > checkpoint.pages_) checkpoint.ask(db, schema);
  return SQLITE_OK;
}

void BackgroundCheckpoint::ask(sqlite3* db, const char* schema) noexcept {
  {
    std::lock_guard lock(mutex_);
    ++asked_;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        // No thread to be had: checkpoint here, as SQLite would have at this commit.
        done_ = asked_;
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return;
      }
    }
  }
  changed_.notify_all();
}

void BackgroundCheckpoint::run() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || done_ != asked_; });
    if (stopping_) break;
    const std::uint64_t taken = asked_;
    lock.unlock();
    checkpoint_once();
    lock.lock();
    done_ = taken;
    changed_.notify_all();
  }
  done_ = asked_;
  changed_.notify_all();
}

void BackgroundCheckpoint::checkpoint_once() noexcept {
  if (own_ == nullptr) {
    // Never creates a file: the database is open on `db_`, so it exists.
    if (sqlite3_open_v2(path_.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      sqlite3_close(own_);
      own_ = nullptr;
      return;  // asked again at the next commit past the threshold
    }
    // A new connection learns the database is in WAL mode from its first read; a checkpoint
    // asked for before that does nothing.
    sqlite3_exec(own_, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    // How long a restarting checkpoint waits for the writer and readers before it gives up.
    sqlite3_busy_timeout(own_, static_cast<int>(kRestartWait.count()));
  }
  // Copies what no reader still needs, never waiting; a busy log, or frames a reader holds, are
  // left for the checkpoint that the next commit past the threshold asks for.
  int log = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(own_, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
      SQLITE_OK) {
    return;
  }
  // A log starts again from its beginning only at a write that finds it all copied, which
  // commits coming faster than the checkpoints never do. Past a few thresholds this one waits
  // for a pause between two commits and copies everything, so the next one starts it afresh;
  // a writer that begins meanwhile waits for it.
  if (log > kRestartThresholds * pages_) {
    sqlite3_wal_checkpoint_v2(own_, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }
}

void BackgroundCheckpoint::wait_idle() noexcept {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ == asked_; });
}

}  // namespace tallow::sqlite
