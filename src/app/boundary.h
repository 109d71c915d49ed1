#pragma once
// The one failure boundary. Every place where a failure stops travelling (a command's wrapper, a
// pool task, a task on the host's main loop, a thread entry) runs its body through run_guarded,
// so all of them settle the suspect locks (app/guarded.h) and report panics (app/panic.h) alike.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "app/task.h"
#include "base/source_location.h"

namespace tallow::app {

// Called inside the catch block of a panic, with the place where it was caught: reports the
// exception being handled (PanicHook::report_current_exception).
using PanicHandler = std::function<void(base::SourceLocation caught_at)>;

// What stopped a body.
struct Failure {
  enum class Kind { Error, Panic };
  Kind kind = Kind::Error;
  std::string text;  // a tallow::Error's whole text, or a panic's message
};

// What a tallow::Error escaping the body is: an answer (a command's error reply) or, where no one
// waits for an answer (tasks, thread entries), a panic like any other exception.
enum class ErrorsAre { Answers, Panics };

namespace detail {
std::optional<Failure> run_guarded(void (*call)(void*), void* body, ErrorsAre errors,
                                   const PanicHandler& on_panic,
                                   base::SourceLocation caught_at) noexcept;
}  // namespace detail

// Runs `body`. When it returns, the suspect locks are cleared and the answer is nullopt. A
// tallow::Error that `errors` counts as an answer clears them too and is answered as a Failure of
// kind Error with the error's whole text. Anything else is a panic: the suspect locks are
// poisoned, `on_panic` (when set) reports it as caught at `caught_at`, and the answer is a Failure
// of kind Panic with its message. Never throws.
template <class Body>
std::optional<Failure> run_guarded(
    Body&& body, ErrorsAre errors, const PanicHandler& on_panic,
    base::SourceLocation caught_at = base::SourceLocation::current()) noexcept {
  using B = std::remove_reference_t<Body>;
  return detail::run_guarded([](void* b) { (*static_cast<B*>(b))(); },
                             const_cast<void*>(static_cast<const void*>(&body)), errors, on_panic,
                             caught_at);
}

// Runs a thread entry or a task (of a pool, of the host's main loop) through the boundary: any
// exception escaping it, a tallow::Error too, is a panic, since no one waits for its answer.
void run_entry(Task& entry, const PanicHandler& on_panic,
               base::SourceLocation caught_at = base::SourceLocation::current()) noexcept;

}  // namespace tallow::app
