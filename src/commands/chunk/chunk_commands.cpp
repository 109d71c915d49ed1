/*
 * Cuts text into chunks, stores them under a resource id and reads them back. Both writers end in
 * mutations::replace_resource_chunks, which takes the complete new set, so an empty vector is a
 * valid way to clear a resource. Each function holds the connection guard from db::lock_db until
 * it returns, so its database work runs under one lock.
 */
#include "commands/chunk/chunk_commands.h"

#include "base/unicode.h"
#include "chunker/chunker.h"
#include "db/state.h"
#include "mutations/resource_chunks.h"
#include "sqlite/sqlite.h"

namespace tallow::commands::chunk {

TALLOW_JSON_DEFINE_RECORD(ChunkAndPersistParams, "ChunkAndPersistParams",
                          field("resourceId", &ChunkAndPersistParams::resource_id),
                          field("text", &ChunkAndPersistParams::text),
                          defaulted("chunkSize", &ChunkAndPersistParams::chunk_size),
                          defaulted("overlap", &ChunkAndPersistParams::overlap))

namespace {

// Recognition summaries shorter than this stay whole.
constexpr std::size_t kMinRecognitionChars = 5000;

// Both writers call this before they lock, so an empty id is refused without touching the
// database.
void require_resource_id(const std::string& resource_id) {
  if (resource_id.empty()) throw Error("resource_id 不能为空");
}

// Rethrows a SqliteError from the read as Error with the "sqlite: " prefix that callers are
// promised; other exceptions pass through untouched.
template <class F>
auto sqlite_text_on_failure(F&& read) {
  try {
    return read();
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("sqlite: ") + e.what());
  }
}

}  // namespace

std::int64_t chunk_and_persist_resource(db::DbState& db, const ChunkAndPersistParams& params) {
  const std::uint64_t chunk_size = params.chunk_size.value_or(kDefaultChunkSize);
  // Only an absent size becomes 4000, so an explicit 0 arrives here and is refused. Being the
  // first check, it also wins when the resource id is empty too.
  if (chunk_size == 0) throw Error("chunk_size 不能为 0");
  require_resource_id(params.resource_id);
  const std::vector<chunker::TextChunk> chunks =
      chunker::chunk_text(params.text, chunk_size, params.overlap.value_or(kDefaultOverlap));
  auto conn = db::lock_db(db);
  return mutations::replace_resource_chunks(*conn, params.resource_id, chunks);
}

std::int64_t chunk_and_persist_from_recognition(db::DbState& db, const std::string& resource_id) {
  require_resource_id(resource_id);
  auto conn = db::lock_db(db);
  const std::optional<std::string> summary = queries::read_recognition_summary(*conn, resource_id);
  std::vector<chunker::TextChunk> chunks;
  // The test for a value must come first, because the summary is dereferenced next. Length is in
  // code points, not bytes: 5000 three-byte characters are 15000 bytes yet count as 5000 and are
  // cut, while 4999 are not.
  if (summary && base::code_point_count(*summary) >= kMinRecognitionChars) {
    chunks = chunker::chunk_text(*summary, kDefaultChunkSize, kDefaultOverlap);
  }
  // Runs even when nothing was cut, so chunks from an earlier, longer summary do not linger.
  return mutations::replace_resource_chunks(*conn, resource_id, chunks);
}

std::optional<queries::ChunkDetail> get_chunk(db::DbState& db, const std::string& resource_id,
                                              std::int64_t chunk_index) {
  auto conn = db::lock_db(db);
  return queries::get_chunk_summary_by_version(*conn, resource_id, chunk_index);
}

std::vector<queries::ChunkListItem> list_chunks(db::DbState& db, const std::string& resource_id) {
  auto conn = db::lock_db(db);
  // The lock is taken outside the wrapper, so only the read itself has its error text changed.
  return sqlite_text_on_failure([&] { return queries::list_chunk_summaries(*conn, resource_id); });
}

std::int64_t count_chunks(db::DbState& db, const std::string& resource_id) {
  auto conn = db::lock_db(db);
  return sqlite_text_on_failure([&] { return queries::count_chunk_summaries(*conn, resource_id); });
}

}  // namespace tallow::commands::chunk
