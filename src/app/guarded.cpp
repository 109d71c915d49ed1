#include "app/guarded.h"

#include <vector>

namespace tallow::app {
namespace {

thread_local std::vector<detail::PoisonFlag> suspects;

}  // namespace

void detail::mark_suspect(PoisonFlag flag) noexcept {
  try {
    suspects.push_back(std::move(flag));
  } catch (...) {
    // Out of memory while unwinding: poison at once rather than lose the mark.
    flag->store(true, std::memory_order_release);
  }
}

void settle_suspect_locks(bool panicked) noexcept {
  if (panicked) {
    for (auto& flag : suspects) flag->store(true, std::memory_order_release);
  }
  suspects.clear();
}

}  // namespace tallow::app
