#pragma once
// QueryError: the error of the catalogue's read functions. Its text is what the commands answer.
#include <string>

#include "base/error.h"
#include "sqlite/error.h"

namespace tallow::queries {

class QueryError : public Error {
 public:
  // "sqlite: {}" with the database layer's text.
  static QueryError sqlite(const sqlite::SqliteError& cause);

 private:
  explicit QueryError(const std::string& text) : Error(text) {}
};

// Runs `body` and answers its value; a database failure inside it throws QueryError.
template <class F>
auto catch_sqlite(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const sqlite::SqliteError& e) {
    throw QueryError::sqlite(e);
  }
}

}  // namespace tallow::queries
