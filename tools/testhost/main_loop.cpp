/*
 * Producers and the loop thread share one mutex-guarded queue; post() and stop() wake run().
 */
#include "main_loop.h"

#include <exception>
#include <utility>

namespace tallow::testhost {

bool MainLoop::post(app::Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void MainLoop::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Empty here implies stopping_, so queued tasks drain first.
    if (queue_.empty()) return;
    app::Task task = std::move(queue_.front());
    queue_.pop_front();
    // Lets the task call post() or stop() without deadlocking.
    lock.unlock();
    task();  // the dispatcher answers every failure itself
    // At scope end the old task would be destroyed with the mutex held.
    task = app::Task();
    lock.lock();
  }
}

void MainLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace tallow::testhost
