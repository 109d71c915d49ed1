#pragma once
// A time limit on the statements a connection runs during one scope: the library's progress
// handler interrupts a statement that is still running when the limit passes, and that step
// fails with SQLITE_INTERRUPT ("interrupted"). Scopes do not nest: the handler is removed when
// the scope ends.
#include <chrono>

#include "sqlite/connection.h"

namespace tallow::sqlite {

class ScopedDeadline {
 public:
  // The connection must outlive the scope and stay where it is meanwhile.
  ScopedDeadline(Connection& conn, std::chrono::milliseconds limit);
  ~ScopedDeadline();
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;

 private:
  static int check(void* self) noexcept;

  Connection& conn_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace tallow::sqlite
