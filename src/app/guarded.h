#pragma once
// A mutex that owns its value and is poisoned when a task fails inside: once a panic has unwound
// past a held guard, every later lock() reports the lock as poisoned at once instead of handing
// out a value that may be half-updated.
//
// Which unwinding counts: command bodies report ordinary failures by throwing tallow::Error, and
// such a failure must not poison the locks it passes (the caller's state is consistent, it is just
// an error answer). C++ cannot tell the type of an exception in flight from a destructor, so a
// guard released during unwinding only marks its lock as suspect on this thread; the site that
// finally catches the exception settles the suspects: a panic (any exception other than
// tallow::Error reaching a command wrapper or a thread entry) poisons them, anything else clears
// them. The command wrappers, the thread pools and App::spawn_thread do this; another thread
// entry that catches exceptions calls settle_suspect_locks itself.
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace tallow::app {

// The text callers prefix with their own ("db lock poisoned: {}").
class PoisonError : public Error {
 public:
  PoisonError() : Error("poisoned lock: another task failed inside") {}
};

namespace detail {
using PoisonFlag = std::shared_ptr<std::atomic<bool>>;
// Records a lock released while an exception unwound past its guard on this thread.
void mark_suspect(PoisonFlag flag) noexcept;
}  // namespace detail

// Settles the locks released during unwinding on this thread since the last call: poisoned when
// `panicked`, forgotten otherwise.
void settle_suspect_locks(bool panicked) noexcept;

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T* operator->() const noexcept { return &owner_->value_; }
    T& operator*() const noexcept { return owner_->value_; }

    // Releases the lock before the guard goes out of scope.
    void unlock() noexcept { release(); }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner) noexcept
        : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}

    void release() noexcept {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) detail::mark_suspect(owner_->poisoned_);
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

    Guarded* owner_;
    int exceptions_;
  };

  template <class... Args>
  requires std::is_constructible_v<T, Args...>
  explicit Guarded(Args&&... args)
      : poisoned_(std::make_shared<std::atomic<bool>>(false)),
        value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits while another holder has the lock; throws PoisonError, without waiting, once the lock is
  // poisoned (also when it became poisoned while this call waited).
  Guard lock() {
    if (is_poisoned()) throw PoisonError();
    mutex_.lock();
    if (is_poisoned()) {
      mutex_.unlock();
      throw PoisonError();
    }
    return Guard(*this);
  }

  bool is_poisoned() const noexcept { return poisoned_->load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  detail::PoisonFlag poisoned_;
  T value_;
};

}  // namespace tallow::app
