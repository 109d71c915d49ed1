/*
 * Runs queued tasks on worker threads that share one queue, one mutex and one condition variable.
 * try_spawn appends a task and may add a thread; worker_loop takes tasks from the front and runs
 * them with the mutex released. shutdown sets stopping_, and a worker leaves only once the queue
 * is empty too.
 */
#include "app/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

namespace tallow::app {

void set_thread_name(std::string_view name) noexcept {
  char buf[16] = {};
  name.copy(buf, sizeof buf - 1);
  pthread_setname_np(pthread_self(), buf);
}

ThreadPool::ThreadPool(Options options, PanicHandler on_panic)
    : options_(std::move(options)), on_panic_(std::move(on_panic)) {
  if (options_.max_threads == 0 || options_.max_threads < options_.min_threads) {
    throw std::invalid_argument("thread pool: max_threads must be at least 1 and min_threads");
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::start_thread_locked() {
  const std::string name = options_.name + "-" + std::to_string(threads_.size());
  threads_.emplace_back([this, name] {
    set_thread_name(name);
    worker_loop();
  });
}

void ThreadPool::spawn(Task task) {
  if (!try_spawn(std::move(task))) {
    throw std::logic_error("thread pool " + options_.name + " is shut down");
  }
}

bool ThreadPool::try_spawn(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return false;  // `task` is destroyed outside the lock
  }
  queue_.push_back(std::move(task));
  // A woken worker still counts as idle until it has taken its task, so idle_ is compared with the
  // queue length and not with zero. With one idle worker, a first task starts no thread; a second,
  // queued before the first is taken, makes 1 < 2 and does.
  if (idle_ < queue_.size() && threads_.size() < options_.max_threads) start_thread_locked();
  lock.unlock();
  wake_.notify_one();
  return true;
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(task, ErrorsAre::Panics, on_panic_);
    task = Task();  // what the task owned is released outside the lock
    lock.lock();
  }
}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) stopping_since_ = std::chrono::steady_clock::now();
    stopping_ = true;
    // Taking the handles out lets the joins run without the mutex, which the workers need to drain
    // the queue. From here on thread_count() answers 0.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

std::optional<std::chrono::steady_clock::time_point> ThreadPool::shutdown_began() const {
  std::lock_guard lock(mutex_);
  if (!stopping_) return std::nullopt;
  return stopping_since_;
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t default_async_threads() noexcept {
  // hardware_concurrency() may answer 0 when the count is unknown.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace tallow::app
