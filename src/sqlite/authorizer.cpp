/*
 * SQLite holds one authorizer per connection, so nesting is kept by hand: each scope remembers the
 * one recorded in the connection's state and reinstalls it when it ends. Scopes must therefore end
 * in the reverse order of their creation.
 */
#include "sqlite/authorizer.h"

#include <sqlite3.h>

#include "sqlite/connection_state.h"

namespace tallow::sqlite {

ScopedAuthorizer::ScopedAuthorizer(Connection& conn, AuthorizerFn fn)
    : conn_(conn), fn_(std::move(fn)), previous_(conn.state_->authorizer) {
  const int rc = sqlite3_set_authorizer(conn_.handle(), &ScopedAuthorizer::call, this);
  if (rc != SQLITE_OK) throw SqliteError::from_handle(conn_.handle(), rc);
  // Recorded only after success, because a constructor that throws runs no destructor to take the
  // pointer out again.
  conn_.state_->authorizer = this;
}

ScopedAuthorizer::~ScopedAuthorizer() {
  conn_.state_->authorizer = previous_;
  if (previous_ != nullptr) {
    sqlite3_set_authorizer(conn_.handle(), &ScopedAuthorizer::call, previous_);
  } else {
    sqlite3_set_authorizer(conn_.handle(), nullptr, nullptr);
  }
}

int ScopedAuthorizer::call(void* self, int action, const char* arg1, const char* arg2,
                           const char* db_name, const char* accessor) noexcept {
  try {
    return static_cast<ScopedAuthorizer*>(self)->fn_(action, arg1, arg2, db_name, accessor);
  } catch (...) {
    return SQLITE_DENY;
  }
}

}  // namespace tallow::sqlite
