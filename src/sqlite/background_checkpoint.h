#pragma once
// Checkpoints of one database's write-ahead log, run on a thread and connection of their own so a
// commit never waits for one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace tallow::sqlite {

class BackgroundCheckpoint {
 public:
  // Thresholds of pages the log may hold before a checkpoint waits for a pause between commits.
  static constexpr int kRestartThresholds = 4;
  static constexpr std::chrono::milliseconds kRestartWait{1'000};

  // Installs the log hook on `db` (replacing SQLite's checkpoint at commit): a commit that leaves
  // more than `pages` pages in the log asks for one PASSIVE checkpoint. Asks made while one runs
  // are folded into one more run after it. `db` must outlive this object, or be closed only after
  // it is destroyed. Never throws.
  BackgroundCheckpoint(sqlite3* db, std::string path, int pages) noexcept;
  // Removes the hook, waits for a running checkpoint and closes the checkpoint connection.
  ~BackgroundCheckpoint();
  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

  // Waits until every checkpoint asked for so far has run (at once when none was asked for).
  void wait_idle() noexcept;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages) noexcept;
  void ask(sqlite3* db, const char* schema) noexcept;
  void run() noexcept;
  void checkpoint_once() noexcept;

  sqlite3* const db_;
  const std::string path_;
  const int pages_;
  sqlite3* own_ = nullptr;  // opened on the thread, used only there

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t asked_ = 0, done_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // started at the first ask
};

}  // namespace tallow::sqlite
