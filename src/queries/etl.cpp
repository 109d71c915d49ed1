/*
 * Runs the SELECTs over `extraction_templates` and `ext_generic` and turns their rows into
 * records. The public functions supply only the tail of a statement (filter, order, limit); the
 * `_where` helpers join it to a fixed column list, bind the arguments and hand each row to a
 * reader that picks columns by position. Lists and the count go through catch_sqlite, while the
 * lookups of a single template turn a database error into none.
 */
#include "queries/etl.h"

#include <string>

#include "queries/query_error.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

// The column order is a contract with read_extraction_template_row, which reads indexes 0 to 13: a
// column put in the middle shifts all those after it. The space at the end keeps the table name
// apart from the tail.
constexpr std::string_view kTemplateSelect =
    "SELECT id, workspace_id, name, fingerprint, schema_json, description, created_at, "
    "updated_at, template_type, source_file_path, source_resource_id, visualization_html, "
    "folder_binding, library_id FROM extraction_templates ";
// Same contract with read_extraction_row, indexes 0 to 8.
constexpr std::string_view kExtractionSelect =
    "SELECT id, resource_id, template_id, workspace_id, fields_json, source, confidence, "
    "model_id, extracted_at FROM ext_generic ";

ExtractionTemplateRecord read_extraction_template_row(sqlite::Statement& s) {
  ExtractionTemplateRecord t;
  t.id = s.get<std::string>(0);
  t.workspace_id = s.get<std::string>(1);
  t.name = s.get<std::string>(2);
  t.fingerprint = s.get<std::optional<std::string>>(3);
  t.schema_json = s.get<std::string>(4);
  t.description = s.get<std::optional<std::string>>(5);
  t.created_at = s.get<std::string>(6);
  t.updated_at = s.get<std::string>(7);
  t.template_type = s.get<std::string>(8);
  t.source_file_path = s.get<std::optional<std::string>>(9);
  t.source_resource_id = s.get<std::optional<std::string>>(10);
  t.visualization_html = s.get<std::optional<std::string>>(11);
  t.folder_binding = s.get<std::optional<std::string>>(12);
  t.library_id = s.get<std::optional<std::string>>(13);
  return t;
}

EtlExtractionRecord read_extraction_row(sqlite::Statement& s) {
  EtlExtractionRecord e;
  e.id = s.get<std::string>(0);
  e.resource_id = s.get<std::string>(1);
  e.template_id = s.get<std::string>(2);
  e.workspace_id = s.get<std::string>(3);
  e.fields_json = s.get<std::string>(4);
  e.source = s.get<std::string>(5);
  e.confidence = s.get<std::optional<double>>(6);
  e.model_id = s.get<std::optional<std::string>>(7);
  e.extracted_at = s.get<std::string>(8);
  return e;
}

std::string sql_of(std::string_view select, std::string_view tail) {
  std::string sql(select);
  sql += tail;
  return sql;
}

// Arguments bind in the order given, the first as ?1, so a tail must number its placeholders to
// match. Values never enter the SQL text.
template <class... Args>
std::vector<ExtractionTemplateRecord> templates_where(sqlite::Connection& conn,
                                                      std::string_view tail, const Args&... args) {
  // The wrapper covers the prepare as well as the reading of rows, so a failure in either reaches
  // the caller as the same kind of error.
  return catch_sqlite([&] {
    return conn.prepare_cached(sql_of(kTemplateSelect, tail))
        .query_map(read_extraction_template_row, args...);
  });
}

template <class... Args>
std::optional<ExtractionTemplateRecord> template_where(sqlite::Connection& conn,
                                                       std::string_view tail, const Args&... args) {
  // A caller cannot tell a missing template from a failed query here.
  try {
    return conn.prepare_cached(sql_of(kTemplateSelect, tail))
        .query_optional(read_extraction_template_row, args...);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

template <class... Args>
std::vector<EtlExtractionRecord> extractions_where(sqlite::Connection& conn, std::string_view tail,
                                                   const Args&... args) {
  return catch_sqlite([&] {
    return conn.prepare_cached(sql_of(kExtractionSelect, tail))
        .query_map(read_extraction_row, args...);
  });
}

}  // namespace

std::vector<ExtractionTemplateRecord> list_extraction_templates(sqlite::Connection& conn,
                                                                std::string_view owner_id) {
  return templates_where(conn, "WHERE workspace_id = ?1 ORDER BY name ASC", owner_id);
}

std::vector<ExtractionTemplateRecord> list_extraction_templates_by_type(
    sqlite::Connection& conn, std::string_view owner_id, std::string_view template_type) {
  return templates_where(conn, "WHERE workspace_id = ?1 AND template_type = ?2 ORDER BY name ASC",
                         owner_id, template_type);
}

std::vector<ExtractionTemplateRecord> list_all_extraction_templates_by_type(
    sqlite::Connection& conn, std::string_view template_type) {
  // With no filter on the owner, templates of different owners are mixed in one name order; equal
  // names have no second sort key.
  return templates_where(conn, "WHERE template_type = ?1 ORDER BY name ASC", template_type);
}

std::optional<ExtractionTemplateRecord> get_extraction_template_by_id(
    sqlite::Connection& conn, std::string_view template_id) {
  return template_where(conn, "WHERE id = ?1", template_id);
}

std::optional<ExtractionTemplateRecord> get_extraction_template_by_name(sqlite::Connection& conn,
                                                                        std::string_view owner_id,
                                                                        std::string_view name) {
  return template_where(conn, "WHERE workspace_id = ?1 AND name = ?2", owner_id, name);
}

std::vector<EtlExtractionRecord> list_extractions_by_resource(sqlite::Connection& conn,
                                                              std::string_view resource_id) {
  // Rows with equal `extracted_at` have no further sort key, so their relative order is not fixed.
  return extractions_where(conn, "WHERE resource_id = ?1 ORDER BY extracted_at DESC", resource_id);
}

std::vector<EtlExtractionRecord> list_extractions_by_template(
    sqlite::Connection& conn, std::string_view template_id,
    const std::optional<std::int64_t>& limit) {
  // Without a limit the clause is left out altogether; a limit of 10 binds ?2 = 10 in the second
  // statement.
  if (!limit)
    return extractions_where(conn, "WHERE template_id = ?1 ORDER BY extracted_at DESC",
                             template_id);
  return extractions_where(conn, "WHERE template_id = ?1 ORDER BY extracted_at DESC LIMIT ?2",
                           template_id, *limit);
}

std::int64_t count_extractions_by_template(sqlite::Connection& conn, std::string_view template_id) {
  // COUNT(*) yields one row even when nothing matches, so an unknown template gives 0, not an
  // error for a missing row.
  return catch_sqlite([&] {
    return conn.prepare_cached("SELECT COUNT(*) FROM ext_generic WHERE template_id = ?1")
        .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, template_id);
  });
}

}  // namespace tallow::queries
