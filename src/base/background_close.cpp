/*
 * Hands descriptors to one thread that closes them, with a bound on how many are open at a time. A
 * slot is counted by try_acquire or acquire, the descriptors pass through close_later into the
 * queue, and run closes them and gives each slot back. One mutex guards the counts, the queue and
 * the stop flag; one condition variable serves those waiting for a slot, for work or for idleness,
 * hence notify_all.
 */
#include "base/background_close.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace tallow::base {

BackgroundCloser& BackgroundCloser::shared() {
  // Never destroyed: a close still waiting at exit is done by the exit itself.
  static BackgroundCloser* closer = [] {
    struct rlimit lim {};
    std::size_t limit = 512;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      // A soft limit of 1024 gives 512, no limit gives 65536.
      limit = lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 16
                                            : static_cast<std::size_t>(lim.rlim_cur / 2);
    }
    return new BackgroundCloser(std::max<std::size_t>(limit, 1));
  }();
  return *closer;
}

BackgroundCloser::BackgroundCloser(std::size_t limit) : limit_(limit) {}

BackgroundCloser::~BackgroundCloser() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundCloser::try_acquire() noexcept {
  std::lock_guard lock(mutex_);
  if (counted_ >= limit_) return false;
  ++counted_;
  return true;
}

void BackgroundCloser::acquire() noexcept {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return counted_ < limit_; });
  ++counted_;
}

void BackgroundCloser::release(std::size_t n) noexcept {
  {
    std::lock_guard lock(mutex_);
    counted_ -= n;
  }
  changed_.notify_all();
}

void BackgroundCloser::close_later(std::vector<UniqueFd>& fds) noexcept {
  if (fds.empty()) return;
  const std::size_t n = fds.size();
  try {
    std::lock_guard lock(mutex_);
    // Started by the first hand-over, under the lock, so two callers cannot both start it.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    queue_.push_back(std::move(fds));
    queued_ += n;
  } catch (...) {
    // No thread or no room in the queue: close them here.
    fds.clear();
    // Takes the mutex itself, which works because leaving the try block has already unlocked it.
    release(n);
    return;
  }
  fds.clear();
  changed_.notify_all();
}

void BackgroundCloser::wait_idle() noexcept {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_ == 0; });
}

void BackgroundCloser::run() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping; batches still queued are closed first.
    if (queue_.empty()) return;
    std::vector<UniqueFd> fds = std::move(queue_.front());
    queue_.erase(queue_.begin());
    lock.unlock();
    // One at a time, so each closed descriptor makes room at once.
    for (UniqueFd& fd : fds) {
      fd.reset();
      release(1);
    }
    lock.lock();
    // Lowered only after the whole batch is closed, so wait_idle does not return while descriptors
    // already off the queue are still open.
    queued_ -= fds.size();
    if (queued_ == 0) changed_.notify_all();
  }
}

}  // namespace tallow::base
