/*
 * Runs a body inside two nested catches: the inner one can turn a tallow::Error into an answer,
 * the outer one turns everything else into a reported panic, and each way out settles the suspect
 * locks once.
 */
#include "app/boundary.h"

#include <exception>

#include "app/guarded.h"
#include "app/panic.h"
#include "base/error.h"

namespace tallow::app::detail {

std::optional<Failure> run_guarded(void (*call)(void*), void* body, ErrorsAre errors,
                                   const PanicHandler& on_panic,
                                   base::SourceLocation caught_at) noexcept {
  try {
    try {
      call(body);
      settle_suspect_locks(false);
      return std::nullopt;
    } catch (const Error& e) {
      // Rethrowing leaves the inner try, so the outer catch handles this error as a panic.
      if (errors == ErrorsAre::Panics) throw;
      settle_suspect_locks(false);
      return Failure{Failure::Kind::Error, e.text()};
    }
  } catch (...) {
    settle_suspect_locks(true);
    Failure failure{Failure::Kind::Panic, {}};
    // This function is noexcept, so an exception escaping the report would terminate the process.
    try {
      failure.text = panic_message(std::current_exception());
      if (on_panic) on_panic(caught_at);
    } catch (...) {
      // A report that fails is dropped; the panic is still answered.
    }
    return failure;
  }
}

}  // namespace tallow::app::detail

namespace tallow::app {

void run_entry(Task& entry, const PanicHandler& on_panic, base::SourceLocation caught_at) noexcept {
  run_guarded(entry, ErrorsAre::Panics, on_panic, caught_at);
}

}  // namespace tallow::app
