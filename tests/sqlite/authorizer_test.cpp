/*
 * Checks that a ScopedAuthorizer applies its callback to one connection for as long as it lives
 * and then brings back what was in force before. SQLite asks the authorizer while it compiles a
 * statement, so the tests only prepare SQL and never run the queries. The fixture gives each test
 * a new in-memory database with one open and one protected table.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "sqlite/test_support.h"

namespace tallow::sqlite {
namespace {

using testing::error_text;

class AuthorizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn.execute_batch(
        "CREATE TABLE open_rows(a); CREATE TABLE secret(s);"
        "INSERT INTO open_rows VALUES (1); INSERT INTO secret VALUES ('x');");
  }
  bool compiles(const char* sql) {
    try {
      conn.prepare(sql);
      return true;
    } catch (const SqliteError&) {
      return false;
    }
  }
  Connection conn = Connection::open_in_memory();
};

// Reads of `secret` are refused; everything else passes.
int deny_secret(int action, const char* table, const char*, const char*, const char*) {
  // What the string arguments mean depends on the action, and they can be null, so the pointer is
  // tested before strcmp reads it.
  if (action == SQLITE_READ && table != nullptr && std::strcmp(table, "secret") == 0) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

TEST_F(AuthorizerTest, DeniesInsideTheScopeOnly) {
  {
    ScopedAuthorizer auth(conn, deny_secret);
    EXPECT_TRUE(compiles("SELECT a FROM open_rows"));
    EXPECT_EQ(error_text([&] { conn.prepare("SELECT s FROM secret"); }),
              "access to secret.s is prohibited");
    try {
      conn.prepare("SELECT (SELECT s FROM secret) FROM open_rows");
      FAIL() << "expected a refusal";
    } catch (const SqliteError& e) {
      EXPECT_EQ(e.code(), SQLITE_AUTH);
    }
  }
  EXPECT_TRUE(compiles("SELECT s FROM secret"));
}

TEST_F(AuthorizerTest, RemovedWhenTheScopeUnwinds) {
  try {
    ScopedAuthorizer auth(conn, deny_secret);
    // Stack unwinding must run the destructor, or the refusal would outlive the scope.
    throw std::runtime_error("leaves the scope early");
  } catch (const std::runtime_error&) {}
  EXPECT_TRUE(compiles("SELECT s FROM secret"));
}

TEST_F(AuthorizerTest, ThrowingCallbackDeniesAndNestedScopesRestore) {
  std::vector<int> outer_actions;
  ScopedAuthorizer outer(conn, [&](int action, const char*, const char*, const char*, const char*) {
    outer_actions.push_back(action);
    return SQLITE_OK;
  });
  {
    ScopedAuthorizer inner(conn,
                           [](int, const char*, const char*, const char*, const char*) -> int {
                             // An exception must not travel through SQLite's C code, so it has to
                             // arrive as a refusal.
                             throw std::runtime_error("callback bug");
                           });
    EXPECT_EQ(error_text([&] { conn.prepare("SELECT a FROM open_rows"); }), "not authorized");
  }
  // The inner callback replaces the outer one and does not chain to it.
  EXPECT_TRUE(outer_actions.empty());
  EXPECT_TRUE(compiles("SELECT a FROM open_rows"));
  EXPECT_FALSE(outer_actions.empty());  // the outer authorizer is back in place
}

}  // namespace
}  // namespace tallow::sqlite
