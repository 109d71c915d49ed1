/*
 * Writes extraction templates and the extractions made with them. Each write checks its request
 * before touching the database, and database errors leave as CatalogError. A template upsert looks
 * up the existing row and updates or inserts it inside one transaction; storing an extraction
 * first reads the resource and the template, because the row takes its workspace id from the
 * template. The returned records are assembled in memory from the values that were written, not
 * read back.
 */
#include "mutations/etl.h"

#include <optional>

#include "base/ids.h"
#include "base/time.h"
#include "json/codec.h"
#include "json/reader.h"
#include "mutations/catalog_error.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

// Refuses an empty text, or one that is not JSON; the parsed value is dropped.
void require_json(std::string_view text, std::string_view field) {
  // Tested apart from the parse so that an empty text gets its own message rather than a parser
  // error.
  if (text.empty()) throw CatalogError::validation(std::string(field) + " must not be empty");
  try {
    json::parse(text);
  } catch (const json::DecodeError& e) {
    throw CatalogError::validation(std::string(field) + " is not valid JSON: " + e.text());
  }
}

// The checks run in order and the first failure is the one reported: an empty workspace id hides
// an empty name.
void validate(const UpsertTemplateParams& p) {
  if (p.workspace_id.empty()) throw CatalogError::validation("workspace_id must not be empty");
  if (p.name.empty()) throw CatalogError::validation("template name must not be empty");
  require_json(p.schema_json, "schema_json");
}

// The row the upsert replaces. A lookup that fails counts as no row: the write that follows then
// reports the database's error.
std::optional<std::string> find_template(sqlite::Connection& conn, const UpsertTemplateParams& p) {
  const auto id = [](sqlite::Statement& s) { return s.get<std::string>(0); };
  try {
    // The library alone decides here; the workspace id of the request plays no part in the search.
    if (p.library_id) {
      return conn
          .prepare_cached("SELECT id FROM extraction_templates WHERE library_id = ?1 AND name = ?2")
          .query_optional(id, *p.library_id, p.name);
    }
    // Without the NULL test, a library's template of the same name in this workspace would be
    // found and overwritten by a request that names no library.
    return conn
        .prepare_cached(
            "SELECT id FROM extraction_templates WHERE workspace_id = ?1 AND name = ?2 AND "
            "library_id IS NULL")
        .query_optional(id, p.workspace_id, p.name);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

// The values are placed by position, so their order must follow the members of
// ExtractionTemplateRecord; two neighbouring texts swapped would still compile. `now` appears
// twice, as creation and as update time.
queries::ExtractionTemplateRecord record_of(const UpsertTemplateParams& p, std::string id,
                                            const std::string& now) {
  return {std::move(id),
          p.workspace_id,
          p.name,
          p.fingerprint,
          p.schema_json,
          p.description,
          now,
          now,
          p.template_type,
          p.source_file_path,
          p.source_resource_id,
          p.visualization_html,
          p.folder_binding,
          p.library_id};
}

}  // namespace

queries::ExtractionTemplateRecord upsert_extraction_template(sqlite::Connection& conn,
                                                             const UpsertTemplateParams& params) {
  validate(params);
  const std::string now = base::now_rfc3339_utc();
  try {
    // Immediate takes the write lock at the start, so no other connection can insert or delete the
    // template between the lookup and the write that depends on it.
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    std::optional<std::string> id = find_template(conn, params);
    if (id) {
      // `library_id` is set to the value the row was found by: the same library in one case, NULL
      // over NULL in the other. An update therefore leaves the template in its library. Optional
      // members without a value are written as NULL and replace what the column held.
      conn.prepare_cached(
              "UPDATE extraction_templates SET schema_json = ?2, description = ?3, "
              "fingerprint = ?4, updated_at = ?5, template_type = ?6, source_file_path = ?7, "
              "source_resource_id = ?8, visualization_html = ?9, folder_binding = ?10, "
              "library_id = ?11 WHERE id = ?1")
          .execute(*id, params.schema_json, params.description, params.fingerprint, now,
                   params.template_type, params.source_file_path, params.source_resource_id,
                   params.visualization_html, params.folder_binding, params.library_id);
    } else {
      id = base::new_uuid_v4();
      // ?7 is used for both created_at and updated_at, so there are 13 parameters for 14 columns;
      // a new column has to keep the numbering in step with the argument list.
      conn.prepare_cached(
              "INSERT INTO extraction_templates (id, workspace_id, name, fingerprint, "
              "schema_json, description, created_at, updated_at, template_type, "
              "source_file_path, source_resource_id, visualization_html, folder_binding, "
              "library_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10, ?11, ?12, ?13)")
          .execute(*id, params.workspace_id, params.name, params.fingerprint, params.schema_json,
                   params.description, now, params.template_type, params.source_file_path,
                   params.source_resource_id, params.visualization_html, params.folder_binding,
                   params.library_id);
    }
    // An exception before this point leaves the block without a commit, and the write is rolled
    // back.
    tx.commit();
    return record_of(params, std::move(*id), now);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

std::string delete_extraction_template(sqlite::Connection& conn, std::string_view template_id) {
  std::int64_t deleted = 0;
  try {
    deleted =
        conn.prepare_cached("DELETE FROM extraction_templates WHERE id = ?1").execute(template_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  // The delete statement does not fail on an unknown id; a count of 0 changed rows is the sign
  // that no such template exists.
  if (deleted == 0) throw CatalogError::resource_not_found(template_id);
  return std::string(template_id);
}

queries::EtlExtractionRecord put_generic_extraction(sqlite::Connection& conn,
                                                    const PutExtractionParams& params) {
  require_json(params.fields_json, "fields_json");
  std::optional<double> confidence = params.confidence;
  // A generated result overrides the confidence sent with it: 0.4 becomes 1.0. An extracted one
  // keeps the value as sent, including none at all, and no range is checked here.
  if (params.source == "generated") {
    confidence = 1.0;
  } else if (params.source != "extracted") {
    throw CatalogError::validation("source must be 'extracted' or 'generated', got '" +
                                   params.source + "'");
  }
  try {
    const auto count = [](sqlite::Statement& s) { return s.get<std::int64_t>(0); };
    // A count yields one row even when nothing matches, so an unknown id reads as 0 instead of as
    // a missing row. The recycled state is not part of the condition.
    if (conn.prepare_cached("SELECT COUNT(*) FROM resources WHERE id = ?1")
            .query_row(count, params.resource_id) == 0) {
      throw CatalogError::resource_not_found(params.resource_id);
    }
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  // The outer value is empty when the template was not found. The request holds no workspace id of
  // its own, so this lookup both proves that the template exists and supplies the scope.
  std::optional<std::string> scope;
  try {
    scope = conn.prepare_cached("SELECT workspace_id FROM extraction_templates WHERE id = ?1")
                .query_optional([](sqlite::Statement& s) { return s.get<std::string>(0); },
                                params.template_id);
  } catch (const sqlite::SqliteError&) {
    scope.reset();  // a failed lookup reads as a missing template
  }
  if (!scope) throw CatalogError::resource_not_found(params.template_id);

  // Built before the insert so that the id and time stored are the same ones returned. The members
  // are filled by position, and the workspace id is moved out of `scope`, which is not used
  // afterwards.
  queries::EtlExtractionRecord record{
      base::new_uuid_v4(), params.resource_id, params.template_id,
      std::move(*scope),   params.fields_json, params.source,
      confidence,          params.model_id,    base::now_rfc3339_utc()};
  try {
    conn.prepare_cached(
            "INSERT INTO ext_generic (id, resource_id, template_id, workspace_id, fields_json, "
            "source, confidence, model_id, extracted_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .execute(record.id, record.resource_id, record.template_id, record.workspace_id,
                 record.fields_json, record.source, record.confidence, record.model_id,
                 record.extracted_at);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  return record;
}

std::string serialize_extraction_template_record(const queries::ExtractionTemplateRecord& record) {
  return json::to_text(record);
}

}  // namespace tallow::mutations
