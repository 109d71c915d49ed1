/*
 * Sweeps out what deleted resources have left behind in the data table bookkeeping. It deletes
 * association rows whose resource ids no longer resolve, drops the views and mirror tables found
 * through their own bookkeeping rows, and finally clears or deletes recognition results. Reads and
 * changes share one connection, so each step sees what the earlier ones did. The resources table
 * is read without an existence check and has to be there.
 */
#include <unicode/uchar.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "json/reader.h"
#include "migrations/entries.h"
#include "sqlite/identifier.h"

namespace tallow::migrations::entries {
namespace {

// This entry's own copy of the data table association sweep, as it was when the entry was
// written: later changes to the live sweep must not change what the entry did. Every step runs
// only on tables that exist; the first failing statement ends the sweep.
class AssociationSweep {
 public:
  explicit AssociationSweep(sqlite::Connection& conn) : conn_(conn) {}

  // Opens no transaction itself, so whether the steps before a failing statement stay depends on
  // the caller. Journals go before requests and requests before runs, children before parents, so
  // each table is cleared by its own test even where cascades are off.
  void run() {
    delete_guarded(
        "data_table_commit_journals",
        "DELETE FROM data_table_commit_journals"
        " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
        " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = source_file_resource_id)");
    delete_guarded(
        "data_table_confirmation_requests",
        "DELETE FROM data_table_confirmation_requests"
        " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
        " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = source_file_resource_id)");
    delete_guarded(
        "data_table_extraction_runs",
        "DELETE FROM data_table_extraction_runs"
        " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
        " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = source_file_resource_id)");
    // Also removes empty and inverted ranges whose resources exist.
    delete_guarded("data_table_file_rows",
                   "DELETE FROM data_table_file_rows"
                   " WHERE row_count <= 0 OR start_row > end_row"
                   " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
                   " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_resource_id)");
    // V025 gives this table no foreign key, so no cascade removes the mappings of a deleted data
    // table, even on a connection that enforces foreign keys.
    delete_guarded(
        "data_table_field_mappings",
        "DELETE FROM data_table_field_mappings"
        " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)");
    delete_guarded(
        "folder_data_table_bindings",
        "DELETE FROM folder_data_table_bindings"
        " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
        " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = folder_resource_id)");

    if (table_exists("data_table_views")) {
      for (const std::string& id :
           texts("SELECT DISTINCT file_id FROM data_table_views"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)")) {
        // Has to run before the DELETE below, because the view names are read from the very rows
        // it removes.
        drop_views(id);
      }
      conn_.execute(
          "DELETE FROM data_table_views"
          " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)");
    }

    if (table_exists("data_table_sync_meta")) {
      for (const std::string& id :
           texts("SELECT file_id FROM data_table_sync_meta"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)")) {
        // The name has to come out exactly as it did when the mirror was made, or the table is not
        // found and stays. The id "tbl-7a" gives "data_tbl_7a".
        const std::string mirror = "data_" + sanitized(id);
        // DROP TABLE IF EXISTS still fails when the name belongs to a view; this check looks for
        // tables only and so avoids that error.
        if (table_exists(mirror))
          conn_.execute_batch("DROP TABLE IF EXISTS " + sqlite::quote_identifier(mirror));
      }
      conn_.execute(
          "DELETE FROM data_table_sync_meta"
          " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)");
    }

    delete_guarded("data_table_header_footer",
                   "DELETE FROM data_table_header_footer"
                   " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)");

    if (table_exists("file_recognition_results")) {
      // Here the file may still exist and only the data table it names is gone: if file F1's
      // result names the missing table T9, F1 keeps its row but loses structured_data.
      clear_results_naming(
          missing_tables(texts("SELECT structured_data FROM file_recognition_results"
                               " WHERE structured_data IS NOT NULL")));
    }
    // Comes after the clearing, so a result naming a missing table has its search text emptied
    // even if its own file is gone too.
    delete_guarded("file_recognition_results",
                   "DELETE FROM file_recognition_results"
                   " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)");
  }

 private:
  bool table_exists(std::string_view table) {
    // Views and indexes do not count. A virtual table is listed with type 'table' as well, so the
    // check also finds the full-text table.
    return conn_.query_row(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)",
        [](sqlite::Statement& s) { return s.get<bool>(0); }, table);
  }

  std::vector<std::string> texts(std::string_view sql) {
    // The whole result is in memory before the caller loops over it, so no SELECT is still open
    // while tables are dropped or rows changed.
    return conn_.query_map(sql, [](sqlite::Statement& s) { return s.get<std::string>(0); });
  }

  // Nothing checks that the SQL works on the table named in the first argument; the two have to be
  // kept the same by hand.
  void delete_guarded(std::string_view table, std::string_view sql) {
    if (table_exists(table)) conn_.execute(sql);
  }

  // Letters and numbers (Alphabetic, Nd, Nl, No) stay; every other character becomes "_".
  static std::string sanitized(std::string_view id) {
    std::string out;
    for (std::size_t pos = 0; pos < id.size();) {
      const base::Utf8Step step = base::decode_utf8(id, pos);
      const auto cp = static_cast<UChar32>(step.code_point);
      const int8_t type = u_charType(cp);
      // An invalid byte sequence is never kept, whatever code point the decoder reports for it.
      const bool keep = step.valid && (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
                                       type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                                       type == U_OTHER_NUMBER);
      if (keep) {
        // Copies the original bytes, so a kept character of several bytes stays whole: "é-1"
        // becomes "é_1".
        out.append(id.substr(pos, step.length));
      } else {
        // One "_" per decoding step, not per byte, and runs are not merged: "a--b" gives "a__b".
        out += '_';
      }
      pos += step.length;
    }
    return out;
  }

  void drop_views(const std::string& data_table_id) {
    const auto names = conn_.query_map(
        "SELECT view_name FROM data_table_views WHERE file_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, data_table_id);
    for (const std::string& name : names)
      conn_.execute_batch("DROP VIEW IF EXISTS " + sqlite::quote_identifier(name));
  }

  // The data table a result of "type" "data_table_extraction" names.
  static std::optional<std::string> table_of(std::string_view structured_data) {
    json::Value doc;
    try {
      doc = json::parse(structured_data);
    } catch (const json::SyntaxError&) {
      // Text that does not parse counts as naming no table, so such a result is left as it is and
      // does not stop the sweep.
      return std::nullopt;
    }
    const json::Value* type = doc.find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "data_table_extraction") {
      return std::nullopt;
    }
    const json::Value* id = doc.find("data_table_resource_id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return id->as_string();
  }

  std::set<std::string> missing_tables(const std::vector<std::string>& structured_data) {
    std::set<std::string> missing;
    for (const std::string& text : structured_data) {
      const auto id = table_of(text);
      if (!id) continue;
      // Only the presence of a row matters, so the mapper ignores the columns and the optional is
      // empty when the id is unknown.
      const bool exists = conn_
                              .query_optional(
                                  "SELECT 1 FROM resources WHERE id = ?1",
                                  [](sqlite::Statement&) { return true; }, *id)
                              .has_value();
      if (!exists) missing.insert(*id);
    }
    return missing;
  }

  // Parses each result a second time, since the set holds table ids and not the files that name
  // them. An empty set returns early and spares that pass.
  void clear_results_naming(const std::set<std::string>& tables) {
    if (tables.empty()) return;
    struct Row {
      std::string file_id;
      std::string structured_data;
    };
    const auto rows = conn_.query_map(
        "SELECT file_id, structured_data FROM file_recognition_results"
        " WHERE structured_data IS NOT NULL",
        [](sqlite::Statement& s) {
          return Row{s.get<std::string>(0), s.get<std::string>(1)};
        });
    for (const Row& row : rows) {
      const auto id = table_of(row.structured_data);
      if (!id || !tables.contains(*id)) continue;
      // Only the structured data goes; the rest of the recognition result stays, with updated_at
      // set to the current UTC time.
      conn_.execute(
          "UPDATE file_recognition_results SET structured_data = NULL,"
          " updated_at = strftime('%Y-%m-%dT%H:%M:%SZ','now') WHERE file_id = ?1",
          row.file_id);
      if (!table_exists("resources_fts")) continue;
      try {
        // The search text was derived from the structured data, so without this the file would
        // still be found by the values just cleared.
        conn_.execute("UPDATE resources_fts SET structured_text = '' WHERE resource_id = ?1",
                      row.file_id);
      } catch (const sqlite::SqliteError&) {
        // An older full-text table has no structured_text; the cleared result is what counts.
      }
    }
  }

  // Not owned; the connection has to outlive the sweep.
  sqlite::Connection& conn_;
};

}  // namespace

// Removes data table association rows whose data table or source resource no longer exists.
void v030_data_table_association_consistency(sqlite::Connection& conn) {
  AssociationSweep(conn).run();
}

}  // namespace tallow::migrations::entries
