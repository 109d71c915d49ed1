/*
 * Reads the newest rows of `file_summaries`, either for one resource or across a workspace, and
 * turns them into records. The single lookup also draws the content hash out of the row's stored
 * JSON and answers none when SQLite fails; the workspace listing lets such a failure reach its
 * caller.
 */
#include "queries/summary.h"

#include "json/codec.h"
#include "queries/query_error.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

// Turns a parse error into nullopt, so malformed stored text counts as having no hash instead of
// failing the lookup.
std::optional<json::Value> parse(std::string_view text) {
  try {
    return json::from_text<json::Value>(text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> read_content_hash_from_json(std::string_view text) {
  const auto v = parse(text);
  // Valid JSON of another shape, such as [1] or "x", ends here, before the member lookup that
  // needs an object.
  if (!v || !v->is_object()) return std::nullopt;
  const json::Value* hash = v->find("content_hash");
  // A missing key and a non-string value both give none: {"content_hash":5} yields no hash.
  if (hash == nullptr || !hash->is_string()) return std::nullopt;
  return hash->as_string();
}

std::optional<FileSummaryRecord> get_latest_file_summary(sqlite::Connection& conn,
                                                         std::string_view resource_id,
                                                         std::string_view summary_kind) {
  try {
    // Sorting by version downwards and keeping one row picks the newest: of versions 1, 2 and 3 it
    // returns 3. No join with `resources` is made, so the summary is found whatever state that row
    // is in.
    return conn
        .prepare_cached(
            "SELECT resource_id, version, summary_kind, summary_text, doc_ir_json, model_id, "
            "tokens_in, tokens_out, created_at FROM file_summaries WHERE resource_id = ?1 AND "
            "summary_kind = ?2 ORDER BY version DESC LIMIT 1")
        .query_optional(
            [](sqlite::Statement& s) {
              FileSummaryRecord r;
              r.resource_id = s.get<std::string>(0);
              r.version = s.get<std::int64_t>(1);
              r.summary_kind = s.get<std::string>(2);
              r.summary_text = s.get<std::string>(3);
              // The column may be NULL, hence the optional read; the hash then stays unset and the
              // rest of the record is still filled.
              if (const auto doc_ir = s.get<std::optional<std::string>>(4))
                r.content_hash = read_content_hash_from_json(*doc_ir);
              r.model_id = s.get<std::optional<std::string>>(5);
              r.tokens_in = s.get<std::optional<std::int64_t>>(6);
              r.tokens_out = s.get<std::optional<std::int64_t>>(7);
              r.created_at = s.get<std::string>(8);
              return r;
            },
            resource_id, summary_kind);
  } catch (const sqlite::SqliteError&) {
    // A failed read looks the same to the caller as a resource without a summary.
    return std::nullopt;
  }
}

std::vector<WorkspaceSummaryItem> list_latest_summaries_of_kind(sqlite::Connection& conn,
                                                                std::string_view workspace_id,
                                                                std::string_view summary_kind) {
  // The subquery finds the highest version per resource and kind: with versions 1 and 2 for one
  // resource and 5 for another, rows 2 and 5 remain. The inner join supplies the name and drops
  // summaries whose resource row no longer exists.
  return catch_sqlite([&] {
    return conn
        .prepare_cached(
            "SELECT fs.resource_id, r.name, fs.version, fs.summary_text, fs.created_at FROM "
            "file_summaries fs JOIN resources r ON fs.resource_id = r.id WHERE r.workspace_id = "
            "?1 AND fs.summary_kind = ?2 AND fs.version = (SELECT MAX(version) FROM "
            "file_summaries x WHERE x.resource_id = fs.resource_id AND x.summary_kind = "
            "fs.summary_kind) ORDER BY fs.created_at DESC")
        .query_map(
            [](sqlite::Statement& s) {
              WorkspaceSummaryItem item;
              item.resource_id = s.get<std::string>(0);
              item.resource_name = s.get<std::string>(1);
              item.version = s.get<std::int64_t>(2);
              item.summary_text = s.get<std::string>(3);
              item.created_at = s.get<std::string>(4);
              return item;
            },
            workspace_id, summary_kind);
  });
}

}  // namespace tallow::queries
