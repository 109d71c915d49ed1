#pragma once
// Descriptors closed on a background thread.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fs.h"

namespace tallow::base {

// Closes descriptors on a thread of its own, so a close that frees a replaced file (which on a
// file system mounted with `discard` waits for the disk to discard its blocks) does not hold up
// the caller. Descriptors are counted from acquire() until closed, and never more than limit() at
// a time, so the process keeps room below RLIMIT_NOFILE.
class BackgroundCloser {
 public:
  // The closer for the whole process, its limit half the soft RLIMIT_NOFILE.
  static BackgroundCloser& shared();

  explicit BackgroundCloser(std::size_t limit);
  // Closes what is still waiting before it returns.
  ~BackgroundCloser();
  BackgroundCloser(const BackgroundCloser&) = delete;
  BackgroundCloser& operator=(const BackgroundCloser&) = delete;

  std::size_t limit() const noexcept { return limit_; }
  // Counts one more descriptor to be handed over; false (counting nothing) when the limit is
  // reached. Never throws.
  bool try_acquire() noexcept;
  // Counts one more descriptor, waiting until one is closed while the limit is reached. Never
  // throws.
  void acquire() noexcept;
  // Uncounts `n` descriptors acquired but not handed over (their open failed).
  void release(std::size_t n) noexcept;
  // Takes the descriptors (each acquired before) to be closed in order on the thread, and empties
  // `fds`. Never throws: when the thread cannot take them they are closed here.
  void close_later(std::vector<UniqueFd>& fds) noexcept;
  // Waits until every descriptor handed over is closed.
  void wait_idle() noexcept;

 private:
  void run() noexcept;

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<UniqueFd>> queue_;
  std::size_t counted_ = 0, queued_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tallow::base
