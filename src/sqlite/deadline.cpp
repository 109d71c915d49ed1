#include "sqlite/deadline.h"

#include <sqlite3.h>

namespace tallow::sqlite {

namespace {
// Virtual machine steps between two looks at the clock: about a millisecond of work.
constexpr int kStepsPerCheck = 10'000;
}  // namespace

ScopedDeadline::ScopedDeadline(Connection& conn, std::chrono::milliseconds limit)
    : conn_(conn), deadline_(std::chrono::steady_clock::now() + limit) {
  sqlite3_progress_handler(conn_.handle(), kStepsPerCheck, &ScopedDeadline::check, this);
}

ScopedDeadline::~ScopedDeadline() { sqlite3_progress_handler(conn_.handle(), 0, nullptr, nullptr); }

int ScopedDeadline::check(void* self) noexcept {
  return std::chrono::steady_clock::now() >= static_cast<ScopedDeadline*>(self)->deadline_ ? 1 : 0;
}

}  // namespace tallow::sqlite
