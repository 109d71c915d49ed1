#pragma once
// An authorizer installed on a connection for one scope. The library asks it while statements
// are compiled (sqlite3_set_authorizer): action codes and answers are the library's SQLITE_*
// constants from <sqlite3.h> (SQLITE_OK, SQLITE_DENY, SQLITE_IGNORE). Installing or removing it
// makes cached statements recompile on their next use, so check SQL with prepare() inside the
// scope. Scopes nest; the inner one's removal restores the outer one.
#include <functional>

#include "sqlite/connection.h"

struct sqlite3;

namespace tallow::sqlite {

using AuthorizerFn = std::function<int(int action, const char* arg1, const char* arg2,
                                       const char* db_name, const char* accessor)>;

class ScopedAuthorizer {
 public:
  // The connection must outlive the scope and stay where it is (not moved from) meanwhile. An
  // exception thrown by `fn` never reaches the library: the action is denied instead.
  ScopedAuthorizer(Connection& conn, AuthorizerFn fn);
  ~ScopedAuthorizer();
  ScopedAuthorizer(const ScopedAuthorizer&) = delete;
  ScopedAuthorizer& operator=(const ScopedAuthorizer&) = delete;

 private:
  static int call(void* self, int action, const char* arg1, const char* arg2, const char* db_name,
                  const char* accessor) noexcept;

  Connection& conn_;
  AuthorizerFn fn_;
  ScopedAuthorizer* previous_;
};

}  // namespace tallow::sqlite
