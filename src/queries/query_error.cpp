/*
 * Builds the read functions' error text from a database failure's message.
 */
#include "queries/query_error.h"

#include <string>

namespace tallow::queries {

QueryError QueryError::sqlite(const sqlite::SqliteError& cause) {
  return QueryError(std::string("sqlite: ") + cause.what());
}

}  // namespace tallow::queries
