#include "commands/data_table/recognition.h"
#include "migrations/entries.h"
#include "migrations/support.h"

namespace tallow::migrations::entries {

// The full-text table gains structured_text, filled from the recognition results' extracted
// fields so they become searchable.
void v024_fts5_structured_text(sqlite::Connection& conn) {
  support::rebuild_resources_fts(conn, /*with_structured_text=*/true);

  const auto results = support::read_text_pairs(
      conn,
      "SELECT fr.file_id, fr.structured_data FROM file_recognition_results fr"
      " WHERE fr.structured_data IS NOT NULL AND fr.structured_data != ''");
  for (const auto& [file_id, structured_data] : results) {
    const std::string text =
        commands::data_table::build_structured_text_from_extracted_fields(structured_data);
    try {
      conn.execute("UPDATE resources_fts SET structured_text = ?1 WHERE resource_id = ?2", text,
                   file_id);
    } catch (const sqlite::SqliteError&) {
      // One row that cannot be written does not stop the rest.
    }
  }
}

}  // namespace tallow::migrations::entries
