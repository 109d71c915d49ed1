/*
 * Reads and writes the recognition row of a file, hashes its stored copy, and combines both to
 * tell whether the file has already been extracted into a data table. Functions given a DbState
 * take the database lock themselves, while the database helpers work on the connection or
 * statement handed to them. Hashing goes in two halves: turning a resource into a path needs the
 * database, reading the file needs only the path, and the lock is dropped between them. Both
 * queries on file-to-table links share one FROM/WHERE text, so they agree on what a live link is.
 */
#include "data_table/recognition.h"

#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/hash.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "data_table/meta_storage.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/structured_text.h"
#include "db/profile_state.h"
#include "queries/resource_rows.h"

namespace tallow::data_table {

// Results go out under snake_case keys, while the upsert parameters come in under camelCase ones,
// where only resourceId is not declared as defaulted. The key strings are what callers see, so
// renaming a C++ member must leave them unchanged.
TALLOW_JSON_DEFINE_RECORD(RecognitionResult, "RecognitionResult",
                          field("file_id", &RecognitionResult::file_id),
                          field("summary", &RecognitionResult::summary),
                          field("structured_data", &RecognitionResult::structured_data),
                          field("data_table_meta", &RecognitionResult::data_table_meta),
                          field("file_hash", &RecognitionResult::file_hash),
                          field("created_at", &RecognitionResult::created_at),
                          field("updated_at", &RecognitionResult::updated_at))

TALLOW_JSON_DEFINE_RECORD(UpsertRecognitionParams, "UpsertRecognitionParams",
                          field("resourceId", &UpsertRecognitionParams::resource_id),
                          defaulted("summary", &UpsertRecognitionParams::summary),
                          defaulted("structuredData", &UpsertRecognitionParams::structured_data),
                          defaulted("fileHash", &UpsertRecognitionParams::file_hash))

TALLOW_JSON_DEFINE_RECORD(ExtractionStatus, "ExtractionStatus",
                          field("already_extracted", &ExtractionStatus::already_extracted),
                          field("file_hash_changed", &ExtractionStatus::file_hash_changed),
                          field("stored_hash", &ExtractionStatus::stored_hash),
                          field("current_hash", &ExtractionStatus::current_hash))

namespace {

// A link of the file to a data table counts while it holds rows and both resources are live
// files; ?1 is the source file.
#define TM_LIVE_LINK                                                                         \
  "FROM data_table_file_rows fr JOIN resources src ON src.id = fr.file_resource_id "          \
  "JOIN resources tbl ON tbl.id = fr.data_table_resource_id "                                \
  "WHERE fr.file_resource_id = ?1 AND fr.row_count > 0 AND fr.start_row <= fr.end_row "      \
  "AND src.deleted_at IS NULL AND src.kind = 'file' AND tbl.deleted_at IS NULL "             \
  "AND tbl.kind = 'file' "

std::optional<queries::ResourceKindAndName> lookup_resource_kind_and_name(
    sqlite::Connection& conn, const std::string& workspace_id, const std::string& resource_id) {
  return with_sql_error_prefix("查询 resources 失败: ", [&] {
    return queries::find_resource_kind_and_name(conn, workspace_id, resource_id);
  });
}

// The stored file of a file resource of the workspace (steps before the hashing itself).
std::filesystem::path locate_stored_file(sqlite::Connection& conn,
                                         const std::filesystem::path& profile_dir,
                                         const std::string& workspace_id,
                                         const std::string& resource_id) {
  // The row serves for more than the two checks: its name goes into the path below, next to the
  // profile folder and both ids.
  const auto resource = lookup_resource_kind_and_name(conn, workspace_id, resource_id);
  if (!resource) {
    throw Error("compute_file_hash: resource not found: workspace=" + workspace_id +
                ", id=" + resource_id);
  }
  if (resource->kind != "file") {
    throw Error("compute_file_hash: only file kind supported, got " + resource->kind);
  }
  return data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id,
                                             resource->name);
}

// Needs no connection, so both callers run it after letting go of the database lock.
std::string hash_stored_file(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error_code overload a failed lookup yields false instead of a filesystem_error, so a
  // path that cannot be examined is also reported as not found.
  if (!std::filesystem::exists(path, ec)) {
    throw Error("compute_file_hash: blob file not found at " + path.string());
  }
  try {
    return base::compute_file_sha256(path);
  } catch (const Error& e) {
    throw Error(std::string("compute_file_hash: sha256 failed: ") + e.what());
  }
}

// DISTINCT matters because a file may own several ranges in one table: ranges 2..4 and 8..9 of the
// same table give one candidate, not two. Prepare, bind and read are wrapped separately so that
// each failure carries its own prefix.
std::vector<std::string> candidate_tables(sqlite::Connection& conn,
                                          const std::string& file_resource_id) {
  sqlite::Statement stmt = with_sql_error_prefix("prepare 抽取状态候选查询失败: ", [&] {
    return conn.prepare("SELECT DISTINCT fr.data_table_resource_id " TM_LIVE_LINK);
  });
  with_sql_error_prefix("query 抽取状态候选失败: ", [&] { stmt.bind_all(file_resource_id); });
  return with_sql_error_prefix("读取抽取状态候选失败: ",
                               [&] { return collect_text_column_values(stmt); });
}

// A live link alone is not enough, the range must also lie wholly inside the table's data area.
// With data rows 2..10 a range 4..6 counts, while 9..12 ends past the area and does not.
bool holds_rows_of(sqlite::Connection& conn, const std::string& file_resource_id,
                   const std::string& table_id) {
  const auto meta = load_data_table_meta(conn, table_id);
  // An area that ends before it starts has no rows, so no range can fit in it. A table without
  // meta is treated the same way, as holding nothing, rather than as an error.
  if (!meta || meta->data_end_row < meta->data_start_row) return false;
  return with_sql_error_prefix("查询有效抽取关联失败: ", [&] {
    // The shared condition text ends in a space, so the further AND terms can follow it by plain
    // literal concatenation. One matching range settles the question, hence LIMIT 1.
    return conn
        .prepare_cached("SELECT 1 " TM_LIVE_LINK
                        "AND fr.data_table_resource_id = ?2 AND fr.start_row >= ?3 "
                        "AND fr.end_row <= ?4 LIMIT 1")
        .query_optional([](sqlite::Statement&) { return true; }, file_resource_id, table_id,
                        static_cast<std::int64_t>(meta->data_start_row),
                        static_cast<std::int64_t>(meta->data_end_row))
        .has_value();
  });
}

}  // namespace

std::vector<std::string> collect_text_column_values(sqlite::Statement& stmt) {
  // Declared before the loop so that its destructor also runs when step() throws.
  sqlite::ResetGuard guard(stmt);
  std::vector<std::string> values;
  while (stmt.step()) {
    // Rows "a", NULL, "b" give two values, so a position in the result is not a row number.
    if (auto v = stmt.get<std::optional<std::string>>(0)) values.push_back(std::move(*v));
  }
  return values;
}

std::string compute_file_hash(app::App& app, const db::DbState& db,
                              const std::string& workspace_id, const std::string& resource_id) {
  const std::filesystem::path profile_dir = db::require_active_profile_dir(app);
  std::filesystem::path blob;
  {
    // The connection lives only in this inner block. Widening the block to take in the hashing
    // would keep the database locked for as long as the file takes to read.
    auto conn = db::lock_db(db);
    blob = locate_stored_file(*conn, profile_dir, workspace_id, resource_id);
  }
  return hash_stored_file(blob);
}

std::optional<RecognitionResult> get_recognition_result(const db::DbState& db,
                                                        const std::string& resource_id) {
  auto conn = db::lock_db(db);
  return with_sql_error_prefix("查询 recognition_result 失败: ", [&] {
    return conn->prepare_cached(
                   "SELECT file_id, summary, structured_data, data_table_meta, file_hash, "
                   "created_at, updated_at FROM file_recognition_results WHERE file_id = ?1")
        .query_optional(
            [](sqlite::Statement& s) {
              // The members are filled by position, so the SELECT list, these reads and the
              // declaration order of RecognitionResult must change together.
              return RecognitionResult{s.get<std::string>(0),
                                       s.get<std::optional<std::string>>(1),
                                       s.get<std::optional<std::string>>(2),
                                       s.get<std::optional<std::string>>(3),
                                       s.get<std::optional<std::string>>(4),
                                       s.get<std::string>(5),
                                       s.get<std::string>(6)};
            },
            resource_id);
  });
}

void upsert_recognition_result(const db::DbState& db, const UpsertRecognitionParams& params) {
  auto conn = db::lock_db(db);
  const std::string now = base::now_rfc3339_utc();
  // The check and the write that follows run under the same lock, so no other user of this DbState
  // can create or remove the row between them.
  const bool exists = with_sql_error_prefix("查询 file_recognition_results 失败: ", [&] {
    return conn
        ->query_optional("SELECT 1 FROM file_recognition_results WHERE file_id = ?1",
                         [](sqlite::Statement&) { return true; }, params.resource_id)
        .has_value();
  });
  if (exists) {
    with_sql_error_prefix("UPDATE file_recognition_results 失败: ", [&] {
      // COALESCE keeps the stored value wherever the parameter is NULL: a call with only a summary
      // replaces that and leaves structured data and hash alone. It also means a stored value
      // cannot be reset to NULL here, though an empty string does replace it. The plain
      // placeholders are bound left to right, so the argument order must follow the SQL.
      return conn->execute(
          "UPDATE file_recognition_results SET summary = COALESCE(?, summary), "
          "structured_data = COALESCE(?, structured_data), file_hash = COALESCE(?, file_hash), "
          "updated_at = ? WHERE file_id = ?",
          params.summary, params.structured_data, params.file_hash, now, params.resource_id);
    });
  } else {
    with_sql_error_prefix("INSERT file_recognition_results 失败: ", [&] {
      // ?5 is used twice, which makes both times of a new row equal.
      return conn->execute(
          "INSERT INTO file_recognition_results (file_id, summary, structured_data, "
          "data_table_meta, file_hash, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?5)",
          params.resource_id, params.summary, params.structured_data, params.file_hash, now);
    });
  }
  // Without new structured data the stored one has not changed, so the searchable text needs no
  // rebuild.
  if (!params.structured_data) return;
  try {
    conn->execute("UPDATE resources_fts SET structured_text = ?1 WHERE resource_id = ?2",
                  build_structured_text_from_extracted_fields(*params.structured_data),
                  params.resource_id);
  } catch (const sqlite::SqliteError&) {
    // The searchable text is a convenience; the recognition row is already written.
  }
}

ExtractionStatus check_extraction_status(app::App& app, const db::DbState& db,
                                         const std::string& workspace_id,
                                         const std::string& file_resource_id,
                                         const std::optional<std::string>& data_table_resource_id) {
  // Stays empty without an active profile; the extraction check and the stored hash are still
  // worked out, and only the steps that need the folder are skipped.
  std::optional<std::filesystem::path> profile_dir;
  try {
    profile_dir = db::require_active_profile_dir(app);
  } catch (const Error&) {
    // No active profile only leaves the current hash unknown.
  }
  ExtractionStatus status;
  std::optional<std::filesystem::path> blob;
  {
    auto conn = db::lock_db(db);
    // A given table is checked alone, but it gets no shortcut: it must pass the same live-link and
    // data-area test as the tables found by query.
    const std::vector<std::string> candidates =
        data_table_resource_id ? std::vector<std::string>{*data_table_resource_id}
                               : candidate_tables(*conn, file_resource_id);
    for (const std::string& table : candidates) {
      if (holds_rows_of(*conn, file_resource_id, table)) {
        status.already_extracted = true;
        break;
      }
    }
    // The query result is an optional inside an optional: the outer one is empty when the file has
    // no recognition row, the inner one when its hash is NULL. value_or folds both into "no stored
    // hash".
    status.stored_hash = with_sql_error_prefix("查询 file_recognition_results.file_hash 失败: ", [&] {
      return conn
          ->query_optional("SELECT file_hash FROM file_recognition_results WHERE file_id = ?1",
                           [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
                           file_resource_id)
          .value_or(std::nullopt);
    });
    // Only the path is worked out while the lock is held; the file itself is read after the block.
    if (profile_dir) {
      try {
        blob = locate_stored_file(*conn, *profile_dir, workspace_id, file_resource_id);
      } catch (const Error&) {
        // Any failure here only leaves the current hash unknown.
      }
    }
  }
  if (blob) {
    try {
      status.current_hash = hash_stored_file(*blob);
    } catch (const Error&) {
      // As above: an unreadable stored file has no current hash.
    }
  }
  // A missing hash on either side counts as changed, so two absent hashes do not pass for equal.
  // Only a pair such as "ab12" and "ab12" gives false.
  status.file_hash_changed =
      !(status.stored_hash && status.current_hash && *status.stored_hash == *status.current_hash);
  return status;
}

#undef TM_LIVE_LINK

}  // namespace tallow::data_table
