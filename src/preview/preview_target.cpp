/*
 * Reads from the database what a preview needs to know about one file or about a folder's files.
 * The single lookup also corrects a stored resource kind that is not one of the kept kinds, in its
 * answer and, if the update succeeds, in the row. The folder listing only reads and returns kinds
 * as stored.
 */
#include "preview/preview_target.h"

#include "mutations/resource_kind.h"
#include "queries/query_error.h"
#include "sqlite/sqlite.h"

namespace tallow::preview {

namespace {

bool kept_kind(std::string_view kind) {
  return kind == "pdf" || kind == "image" || kind == "audio" || kind == "video";
}

struct Row {
  std::string id, kind, resource_kind, name;
  std::optional<std::string> mime_type;
  bool is_data_table = false;
};

}  // namespace

std::optional<ResourcePreviewInfo> load_resource_preview_info(sqlite::Connection& conn,
                                                              std::string_view workspace_id,
                                                              std::string_view resource_id) {
  // A pointer, so that the first try covers preparing alone: an SqliteError there is thrown on as
  // a QueryError, while one from running the query or reading the row is answered as none.
  sqlite::Statement* stmt = nullptr;
  try {
    stmt = &conn.prepare_cached(
        "SELECT r.id, r.kind, r.resource_kind, r.name, r.mime_type, CASE WHEN fr.data_table_meta "
        "IS NOT NULL THEN 1 ELSE 0 END FROM resources r LEFT JOIN file_recognition_results fr ON "
        "fr.file_id = r.id WHERE r.id = ?1 AND r.workspace_id = ?2");
  } catch (const sqlite::SqliteError& e) {
    throw queries::QueryError::sqlite(e);
  }
  std::optional<Row> row;
  try {
    row = stmt->query_optional(
        [](sqlite::Statement& s) {
          // The column order must follow the SELECT. A file without a recognition row has NULL
          // from the LEFT JOIN, so the CASE gives 0 and the flag is false.
          return Row{s.get<std::string>(0),
                     s.get<std::string>(1),
                     s.get<std::string>(2),
                     s.get<std::string>(3),
                     s.get<std::optional<std::string>>(4),
                     s.get<std::int64_t>(5) == 1};
        },
        resource_id, workspace_id);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
  if (!row || row->kind != "file") return std::nullopt;

  ResourcePreviewInfo info;
  info.preview_kind = preview_kind_for_file_name(row->name);
  info.resource_kind = std::move(row->resource_kind);
  // A kept kind stays as stored. Otherwise, if inference gives "pdf" for a row holding "file", the
  // answer becomes "pdf"; an inferred kind outside the kept ones changes nothing.
  if (!kept_kind(info.resource_kind)) {
    std::string inferred = mutations::infer_resource_kind(row->name, row->mime_type, "file");
    if (kept_kind(inferred)) {
      try {
        conn.prepare_cached("UPDATE resources SET resource_kind = ?1 WHERE id = ?2")
            .execute(inferred, row->id);
        // Set only after the update ran, as the caller refreshes the manifest on this flag.
        info.row_repaired = true;
      } catch (const sqlite::SqliteError&) {
        // The answer uses the inferred kind all the same.
      }
      info.resource_kind = std::move(inferred);
    }
  }
  // Moved last, because the inference and the update above still read the row's name and id.
  info.id = std::move(row->id);
  info.name = std::move(row->name);
  info.mime_type = std::move(row->mime_type);
  info.is_data_table = row->is_data_table;
  return info;
}

std::vector<FolderPreviewCandidate> list_folder_preview_candidates(sqlite::Connection& conn,
                                                                   std::string_view workspace_id,
                                                                   std::string_view folder_id) {
  // The wrapper spans preparing, running and reading, so an SQLite failure in any of them is
  // handled in one place.
  return queries::catch_sqlite([&] {
    return conn
        .prepare_cached(
            "SELECT r.id, r.name, r.resource_kind, CASE WHEN fr.data_table_meta IS NOT NULL THEN "
            "1 ELSE 0 END AS is_data_table FROM resources r LEFT JOIN file_recognition_results fr "
            "ON fr.file_id = r.id WHERE r.workspace_id = ?1 AND r.parent_id = ?2 AND r.kind = "
            "'file' AND r.deleted_at IS NULL ORDER BY r.name")
        .query_map(
            [](sqlite::Statement& s) {
              return FolderPreviewCandidate{s.get<std::string>(0), s.get<std::string>(1),
                                            s.get<std::string>(2), s.get<std::int64_t>(3) == 1};
            },
            workspace_id, folder_id);
  });
}

}  // namespace tallow::preview
