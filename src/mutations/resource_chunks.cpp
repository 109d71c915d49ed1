/*
 * Swaps a resource's chunk rows for a new set within one transaction, so that a failure part way
 * through rolls back the deletion together with the inserts.
 */
#include "mutations/resource_chunks.h"

#include <fmt/format.h>

#include <string>

#include "base/time.h"
#include "mutations/catalog_error.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

std::int64_t replace_resource_chunks(sqlite::Connection& conn, std::string_view resource_id,
                                     const std::vector<chunker::TextChunk>& chunks) {
  const std::string created_at = chunks.empty() ? std::string() : base::now_rfc3339_utc();
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    // The kind filter spares the resource's other summaries, which share this table.
    conn.prepare_cached(
            "DELETE FROM file_summaries WHERE resource_id = ?1 AND summary_kind = 'chunk'")
        .execute(resource_id);
    sqlite::Statement& insert = conn.prepare_cached(
        "INSERT INTO file_summaries "
        "(resource_id, version, summary_kind, summary_text, model_id, tokens_in, tokens_out, "
        "doc_ir_json, created_at) "
        "VALUES (?1, ?2, 'chunk', ?3, NULL, NULL, NULL, ?4, ?5)");
    std::int64_t version = 0;
    std::string doc_ir;
    for (const chunker::TextChunk& chunk : chunks) {
      doc_ir.clear();
      // Doubled braces print as single ones: a chunk from 0 to 120 is stored as
      // {"charStart":0,"charEnd":120}.
      fmt::format_to(std::back_inserter(doc_ir), R"({{"charStart":{},"charEnd":{}}})",
                     chunk.char_start, chunk.char_end);
      // Incrementing first makes `version` both the row number and the final count: three chunks
      // get 1, 2, 3 and the answer is 3; none gives 0.
      insert.execute(resource_id, ++version, chunk.text, doc_ir, created_at);
    }
    tx.commit();
    return version;
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

}  // namespace tallow::mutations
