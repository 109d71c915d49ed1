#pragma once
// The chunk commands: cut a resource's long text into numbered chunks stored in the index
// database, and read them back. They work on whatever database DbState holds (no profile needed)
// and never read the resource's file; the resource id is only the rows' key.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "queries/chunk_summaries.h"

namespace tallow::db {
class DbState;
}

namespace tallow::commands::chunk {

inline constexpr std::uint64_t kDefaultChunkSize = 4000;
inline constexpr std::uint64_t kDefaultOverlap = 200;

// The argument "params" of `chunk_and_persist_resource`; also accepted as an array of two to four
// values in this order.
struct ChunkAndPersistParams {
  std::string resource_id;
  std::string text;
  std::optional<std::uint64_t> chunk_size;  // none: kDefaultChunkSize
  std::optional<std::uint64_t> overlap;     // none: kDefaultOverlap

  bool operator==(const ChunkAndPersistParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ChunkAndPersistParams);

// Cuts `text` (before taking the lock) and replaces the resource's chunks; an empty text only
// removes them. Answers the number stored. Throws Error "chunk_size 不能为 0", then
// "resource_id 不能为空", then "db lock poisoned: {}" or the CatalogError text ("sqlite: {}").
std::int64_t chunk_and_persist_resource(db::DbState& db, const ChunkAndPersistParams& params);

// Cuts the resource's stored recognition summary (4000 characters per chunk, 200 overlap) when it
// has at least 5000 characters; otherwise (also without a row or with a NULL summary) removes the
// resource's chunks and answers 0. Throws Error "resource_id 不能为空", "db lock poisoned: {}" or
// the CatalogError text.
std::int64_t chunk_and_persist_from_recognition(db::DbState& db, const std::string& resource_id);

// The chunk of that index, or none (also for a negative index and any database failure). Throws
// Error "db lock poisoned: {}".
std::optional<queries::ChunkDetail> get_chunk(db::DbState& db, const std::string& resource_id,
                                              std::int64_t chunk_index);

// Throw Error "db lock poisoned: {}" or "sqlite: {}".
std::vector<queries::ChunkListItem> list_chunks(db::DbState& db, const std::string& resource_id);
std::int64_t count_chunks(db::DbState& db, const std::string& resource_id);

}  // namespace tallow::commands::chunk
