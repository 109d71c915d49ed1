#include <string>

#include "json/reader.h"
#include "migrations/entries.h"
#include "migrations/support.h"

namespace tallow::migrations::entries {

namespace {

// The fixed creation time of every row this entry writes.
constexpr std::string_view kMigratedAt = "2026-06-23T00:00:00Z";

std::string string_member(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

// Title and footer HTML used to live in each data table's field metadata; they move to the centre
// of the header and footer rows. The metadata itself is left as it is. Files without a resource
// row are passed over: their row could only fail the foreign key (the clean-up of V030 removes
// them later).
void v019_header_footer_data_migration(sqlite::Connection& conn) {
  const auto metas =
      support::read_text_pairs(conn,
                               "SELECT file_id, data_table_meta FROM file_recognition_results"
                               " WHERE data_table_meta IS NOT NULL AND data_table_meta != ''"
                               " AND EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)");

  for (const auto& [file_id, meta_text] : metas) {
    json::Value meta;
    try {
      meta = json::parse(meta_text);
    } catch (const json::SyntaxError&) {
      continue;
    }
    const std::string title = string_member(meta, "title_html");
    const std::string footer = string_member(meta, "footer_html");
    if (title.empty() && footer.empty()) continue;

    int64_t existing = 0;
    try {
      existing = conn.query_row(
          "SELECT COUNT(*) FROM data_table_header_footer WHERE file_id = ?",
          [](sqlite::Statement& s) { return s.get<int64_t>(0); }, file_id);
    } catch (const sqlite::SqliteError&) {
      existing = 0;  // counted as no row
    }
    if (existing > 0) continue;

    conn.execute(
        "INSERT INTO data_table_header_footer (file_id, header_left, header_center, header_right,"
        " footer_left, footer_center, footer_right, created_at, updated_at)"
        " VALUES (?1, '', ?2, '', '', ?3, '', ?4, ?4)",
        file_id, title, footer, kMigratedAt);
  }
}

}  // namespace tallow::migrations::entries
