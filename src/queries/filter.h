#pragma once
// The metadata filter of the catalogue: one of eight query templates over one workspace's
// resources, answered as one page with its total and next cursor. Each successful run appends a
// 'filter' entry to the operation log.
#include <cstdint>
#include <string>

#include "base/error.h"
#include "queries/filter_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// Full-text templates switch to the description search above this many matches.
inline constexpr std::int64_t kFullTextHitLimit = 1000;

class FilterError : public Error {
 public:
  // "sqlite: {}", "query: {}" (the full_text search failed), "metadata: {}" (the metadata filter
  // of the similar template failed), each with the inner error's text.
  static FilterError sqlite(std::string_view inner) { return FilterError("sqlite: ", inner); }
  static FilterError query(std::string_view inner) { return FilterError("query: ", inner); }
  static FilterError metadata(std::string_view inner) { return FilterError("metadata: ", inner); }

 private:
  FilterError(std::string_view prefix, std::string_view inner)
      : Error(std::string(prefix) + std::string(inner)) {}
};

// Runs the request's template with limit `limit` (none: 50; below 1: 1) from the cursor's offset.
// The caller holds DbState. Throws FilterError; nothing is logged then.
FilterResultPage filter_resources(sqlite::Connection& conn, const FilterRequest& request);

// The degraded search of the party and subject templates: the resources whose description
// contains the trimmed query, newest change first, marked degraded ("fts_hits_overflow"). Throws
// sqlite::SqliteError.
FilterResultPage filter_by_description_like(sqlite::Connection& conn, const FilterRequest& request,
                                            std::int64_t limit, std::int64_t offset);

}  // namespace tallow::queries
