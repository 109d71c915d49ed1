/*
 * Keeps summaries, their jobs and the route to a stored file in SQLite, through a connection the
 * caller passes in. The functions share no state but the tables: the document JSON that
 * put_file_summary stores is what find_cached_file_summary later searches for a content hash, and
 * the id from open_summary_job is what set_ai_job_state needs to close that job. Failures are
 * handled in two ways. Storing a summary and resolving a file path throw, because the caller
 * cannot go on without them, while a failed job insert, job update or cache query is swallowed so
 * that it cannot stop a summary.
 */
#include "mutations/summary_store.h"

#include <fmt/format.h>

#include <array>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "queries/summary.h"
#include "sqlite/like.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

// Kinds are compared exactly with this list, and the error text in check_new_summary spells out
// the same names by hand, so a new kind has to be added in both places.
constexpr std::array<std::string_view, 6> kSummaryKinds = {
    "file", "folder", "chunk", "ocr-raw", "ocr-data-table-markdown", "qr-scan"};
constexpr std::size_t kMaxJobMessageChars = 2000;

bool is_summary_kind(std::string_view kind) {
  for (std::string_view k : kSummaryKinds) {
    if (k == kind) return true;
  }
  return false;
}

// Columns are read by position, so the SELECT in find_cached_file_summary has to keep this order.
// Column 4 is the whole document JSON, of which only the content hash reaches the record.
queries::FileSummaryRecord read_summary_row(sqlite::Statement& row) {
  queries::FileSummaryRecord r;
  r.resource_id = row.get<std::string>(0);
  r.version = row.get<std::int64_t>(1);
  r.summary_kind = row.get<std::string>(2);
  r.summary_text = row.get<std::string>(3);
  if (auto doc = row.get<std::optional<std::string>>(4)) {
    r.content_hash = queries::read_content_hash_from_json(*doc);
  }
  r.model_id = row.get<std::optional<std::string>>(5);
  r.tokens_in = row.get<std::optional<std::int64_t>>(6);
  r.tokens_out = row.get<std::optional<std::int64_t>>(7);
  r.created_at = row.get<std::string>(8);
  return r;
}

void check_new_summary(sqlite::Connection& conn, const NewFileSummary& s) {
  if (s.summary_text.empty()) throw CatalogError::validation("summary_text must not be empty");
  if (!is_summary_kind(s.summary_kind)) {
    throw CatalogError::validation(fmt::format(
        "summary_kind must be one of 'file'/'folder'/'chunk'/'ocr-raw'/'ocr-data-table-markdown'/"
        "'qr-scan', got '{}'",
        s.summary_kind));
  }
  // Only a "file" summary has to belong to a row in resources, because put_file_summary goes on to
  // update that row. The other kinds are not checked against resources here.
  if (s.summary_kind != "file") return;
  const std::int64_t found =
      conn.prepare_cached("SELECT COUNT(*) FROM resources WHERE id = ?1")
          .query_row([](sqlite::Statement& row) { return row.get<std::int64_t>(0); },
                     s.resource_id);
  if (found == 0) throw CatalogError::resource_not_found(s.resource_id);
}

}  // namespace

queries::FileSummaryRecord put_file_summary(sqlite::Connection& conn, const NewFileSummary& s) {
  std::optional<std::string> hash;
  // Needed only for the returned record; the table keeps the whole JSON. A summary without JSON
  // gets no hash.
  if (s.doc_ir_json) hash = queries::read_content_hash_from_json(*s.doc_ir_json);
  try {
    check_new_summary(conn, s);
    // One time stamp serves the version row, the resource and the returned record, so the three
    // agree.
    const std::string now = base::now_rfc3339_utc();
    // Immediate takes SQLite's write lock at the start, so no other connection can add a version
    // between reading MAX and the INSERT.
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    // Versions count separately for each resource and kind. With "file" versions 1 and 2 stored,
    // the next "file" is 3, while a first "chunk" of the same resource finds no MAX, COALESCE
    // gives 0, and it becomes 1.
    const std::int64_t version =
        conn.prepare_cached(
                "SELECT COALESCE(MAX(version), 0) + 1 FROM file_summaries WHERE resource_id = ?1 "
                "AND summary_kind = ?2")
            .query_row([](sqlite::Statement& row) { return row.get<std::int64_t>(0); },
                       s.resource_id, s.summary_kind);
    conn.prepare_cached(
            "INSERT INTO file_summaries (resource_id, version, summary_kind, summary_text, "
            "model_id, tokens_in, tokens_out, doc_ir_json, created_at) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6, ?7, ?8, ?9)")
        .execute(s.resource_id, version, s.summary_kind, s.summary_text, s.model_id, s.tokens_in,
                 s.tokens_out, s.doc_ir_json, now);
    // Other kinds add their row and leave the resource's version pointer and search text as they
    // were. Both updates share the insert's transaction, so the pointer cannot name a version that
    // was rolled back.
    if (s.summary_kind == "file") {
      conn.prepare_cached(
              "UPDATE resources SET summary_version = ?1, summary_updated_at = ?2 WHERE id = ?3")
          .execute(version, now, s.resource_id);
      conn.prepare_cached("UPDATE resources_fts SET summary = ?1 WHERE resource_id = ?2")
          .execute(s.summary_text, s.resource_id);
    }
    tx.commit();
    return queries::FileSummaryRecord{s.resource_id, version,    s.summary_kind, s.summary_text,
                                      hash,          s.model_id, s.tokens_in,    s.tokens_out,
                                      now};
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

std::optional<std::string> open_summary_job(sqlite::Connection& conn, std::string_view workspace_id,
                                            std::string_view resource_id) {
  try {
    std::string id = base::new_uuid_v4();
    const std::string now = base::now_rfc3339_utc();
    conn.prepare_cached(
            "INSERT INTO ai_jobs (id, workspace_id, resource_id, job_kind, state, priority, "
            "retry_count, error_message, created_at, updated_at) VALUES (?1, ?2, ?3, 'summary', "
            "'running', 0, 0, NULL, ?4, ?4)")
        .execute(id, workspace_id, resource_id, now);
    return id;
  } catch (const Error&) {
    return std::nullopt;  // the caller goes on without a job
  }
}

void set_ai_job_state(sqlite::Connection& conn, std::string_view job_id, JobOutcome outcome,
                      const std::optional<std::string>& message) {
  // Stays empty when no message is given; the update then writes NULL and clears any earlier text.
  std::optional<std::string_view> stored;
  // Cutting by code points, not bytes, keeps a multi-byte character whole.
  if (message) stored = base::cut_to_code_points(*message, kMaxJobMessageChars);
  try {
    conn.prepare_cached(
            "UPDATE ai_jobs SET state = ?1, error_message = ?2, updated_at = ?3 WHERE id = ?4")
        .execute(outcome == JobOutcome::Succeeded ? "succeeded" : "failed", stored,
                 base::now_rfc3339_utc(), job_id);
  } catch (const Error&) {
    // Job bookkeeping is best effort.
  }
}

// A text match on the JSON, not a parse: key, colon and hash must stand without spaces between
// them, so doc_ir_json has to be written compactly to be found. The closing quote in the pattern
// stops a hash from matching a longer one that starts with it: "ab12" does not find "ab123".
std::optional<queries::FileSummaryRecord> find_cached_file_summary(sqlite::Connection& conn,
                                                                   std::string_view resource_id,
                                                                   std::string_view content_hash) {
  // The hash is data: escaped so that "%" or "_" in it match only themselves.
  const std::string pattern =
      "%\"content_hash\":\"" + sqlite::escape_like(content_hash) + "\"%";
  try {
    return conn
        .prepare_cached(
            "SELECT resource_id, version, summary_kind, summary_text, doc_ir_json, model_id, "
            "tokens_in, tokens_out, created_at FROM file_summaries WHERE resource_id = ?1 AND "
            "summary_kind = 'file' AND doc_ir_json LIKE ?2 ESCAPE '\\' ORDER BY version DESC "
            "LIMIT 1")
        .query_optional(read_summary_row, resource_id, pattern);
  } catch (const Error&) {
    return std::nullopt;  // a cache miss
  }
}

SummaryBlob resolve_summary_blob(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                 std::string_view workspace_id, std::string_view resource_id) {
  std::optional<std::array<std::string, 4>> row;
  try {
    row = conn.prepare_cached(
                  "SELECT kind, name, id, workspace_id FROM resources WHERE id = ?1 AND "
                  "workspace_id = ?2")
              .query_optional(
                  [](sqlite::Statement& r) {
                    return std::array<std::string, 4>{r.get<std::string>(0), r.get<std::string>(1),
                                                      r.get<std::string>(2), r.get<std::string>(3)};
                  },
                  resource_id, workspace_id);
  } catch (const Error&) {
    // A failed query is treated like an absent row, so both end in the same "resource not found"
    // error.
    row.reset();
  }
  if (!row) {
    throw Error(fmt::format("resource not found: workspace={}, id={}", workspace_id, resource_id));
  }
  // These names follow the SELECT's column order. All four are strings, so a changed order would
  // still compile and build a wrong path.
  const auto& [kind, name, id, workspace] = *row;
  // The ids enter the path as validated tokens, as every stored file's path is built.
  return {kind, data_root::build_resource_blob_path(profile_dir, workspace, id, name)};
}

}  // namespace tallow::mutations
