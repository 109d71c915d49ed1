/*
 * Builds the migration list once and applies the part of it that a database still lacks. The
 * runner hands each entry to apply_schema_migration, which calls coded bodies directly and passes
 * scripts through the splitter and the statement cleaner before executing them one by one. Errors
 * that merely say an object exists are swallowed there, which is what lets the whole list run over
 * a database that already has part of the schema. The probes at the end look for tables and
 * columns that such a database should have and name the first one missing.
 */
#include "migrations/mod.h"

#include <fmt/format.h>
#include <array>

#include "base/unicode.h"
#include "migrations/entries.h"
#include "sqlite/identifier.h"

namespace tallow::migrations {

// Since IF NOT EXISTS looks at the name alone, an index whose definition changes needs a new name
// and a DROP of the old one, as idx_res_doc_type shows. SQLite uses a partial index just for
// queries whose own conditions imply its WHERE clause.
const std::string_view POST_SCHEMA_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS idx_res_has_summary ON resources(workspace_id, summary_version)
    WHERE summary_version > 0;
CREATE INDEX IF NOT EXISTS idx_res_lifecycle ON resources(workspace_id, lifecycle, updated_at)
    WHERE lifecycle IN ('record', 'archive');
-- The typed resources of each workspace, newest change first and equal times in row order: the
-- type filter reads its page from here, without sorting every resource of the type.
DROP INDEX IF EXISTS idx_res_doc_type;
CREATE INDEX IF NOT EXISTS idx_res_doc_type_updated
    ON resources(workspace_id, doc_type, updated_at DESC) WHERE doc_type IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_res_doc_date ON resources(workspace_id, doc_date)
    WHERE doc_date IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_res_doc_language ON resources(workspace_id, doc_language)
    WHERE doc_language IS NOT NULL;
-- Covers what the search reads of each full-text match, so the pass over matches never
-- visits the table rows.
CREATE INDEX IF NOT EXISTS idx_res_search ON resources(id, workspace_id, deleted_at, kind, name);
-- The described resources of each workspace: the description search reads only these.
CREATE INDEX IF NOT EXISTS idx_res_described ON resources(workspace_id, updated_at)
    WHERE description IS NOT NULL;
)sql";

// The list must stay sorted by version, because the runner stops at the first entry above its
// target.
const std::vector<SchemaMigration>& schema_migrations() {
  using namespace entries;
  // A function-local static is built on the first call, so the script texts are assembled once and
  // the returned reference stays valid for later callers.
  static const std::vector<SchemaMigration> list = [] {
    std::vector<SchemaMigration> l;
    l.reserve(39);
    l.push_back({"initial_schema", v001_initial_schema(), 1});
    l.push_back({"add_description", v002_add_description(), 2});
    l.push_back({"summary_skeleton", v003_summary_skeleton(), 3});
    l.push_back({"lifecycle", v004_lifecycle(), 4});
    // The address of a function selects the CodedMigration alternative of the body; a call, as in
    // the lines around it, stores the returned script.
    l.push_back({"fts5_description", &v005_fts5_description, 5});
    l.push_back({"etl_skeleton", v006_etl_skeleton(), 6});
    l.push_back({"editor_command_history", v007_editor_command_history(), 7});
    l.push_back({"resource_metadata", v008_resource_metadata(), 8});
    l.push_back({"meta_operations", v009_meta_operations(), 9});
    l.push_back({"recycle_bin", v010_recycle_bin(), 10});
    l.push_back({"tool_usage_stats", v011_tool_usage_stats(), 11});
    l.push_back({"resource_embeddings", v012_resource_embeddings(), 12});
    l.push_back({"template_classification", v013_template_classification(), 13});
    l.push_back({"data_table_infrastructure", v014_data_table_infrastructure(), 14});
    l.push_back({"folder_data_table_bindings", v015_folder_data_table_bindings(), 15});
    l.push_back({"template_visualization", v016_template_visualization(), 16});
    l.push_back({"drop_resource_embeddings", &v017_drop_resource_embeddings, 17});
    l.push_back({"drop_resource_embeddings_final", &v018_drop_resource_embeddings_final, 18});
    // Both entries of version 19 must stay in this order: the script first, then the code that
    // works on the data.
    l.push_back({"header_footer", v019_header_footer(), 19});
    l.push_back({"header_footer_data_migration", &v019_header_footer_data_migration, 19});
    l.push_back({"template_libraries", v020_template_libraries(), 20});
    l.push_back({"template_libraries_migration", &v020_template_libraries_migration, 20});
    l.push_back({"directory_templates", v021_directory_templates(), 21});
    l.push_back({"unify_workspace_id", v022_unify_workspace_id(), 22});
    l.push_back({"data_table_file_rows", v023_data_table_file_rows(), 23});
    l.push_back({"fts5_structured_text", &v024_fts5_structured_text, 24});
    l.push_back({"data_table_field_mappings", v025_data_table_field_mappings(), 25});
    l.push_back({"file_recognition_file_hash", v026_file_recognition_file_hash(), 26});
    l.push_back({"file_metadata", v027_file_metadata(), 27});
    l.push_back({"data_table_extraction_runs", v028_data_table_extraction_runs(), 28});
    l.push_back({"data_table_confirmation_workflow", v029_data_table_confirmation_workflow(), 29});
    l.push_back(
        {"data_table_association_consistency", &v030_data_table_association_consistency, 30});
    l.push_back({"data_table_auto_extraction_tasks", v031_data_table_auto_extraction_tasks(), 31});
    l.push_back({"data_table_auto_extraction_usage", v032_data_table_auto_extraction_usage(), 32});
    l.push_back({"auto_extraction_manual_requeue", v033_auto_extraction_manual_requeue(), 33});
    l.push_back({"data_table_file_sources", v034_data_table_file_sources(), 34});
    l.push_back({"data_table_model_governance", v035_data_table_model_governance(), 35});
    l.push_back({"auto_extraction_retry_schedule", v036_auto_extraction_retry_schedule(), 36});
    l.push_back({"auto_extraction_enqueue_outbox", v037_auto_extraction_enqueue_outbox(), 37});
    l.push_back({"data_table_mirror_content_hash", v038_data_table_mirror_content_hash(), 38});
    return l;
  }();
  return list;
}

// With from 18 and to 20 this runs four entries, the script and the code of 19 and then those of
// 20; with from equal to to it runs none.
void run_schema_migrations(sqlite::Connection& conn, std::int32_t from, std::int32_t to) {
  for (const SchemaMigration& entry : schema_migrations()) {
    if (entry.version <= from) continue;
    // Leaving the loop here is right only because the list is sorted; no later entry can have a
    // lower version.
    if (entry.version > to) break;
    // One savepoint per entry keeps the entries already finished when a later one throws.
    sqlite::Savepoint entry_scope(conn, "schema_migration");
    apply_schema_migration(conn, entry);  // a throw rolls the entry back
    // The row with id 1 must exist beforehand, as an UPDATE does not create it. Doing this before
    // the release ties the version to the entry's effects.
    conn.execute("UPDATE schema_meta SET version = ?1 WHERE id = 1", entry.version);
    entry_scope.release();
  }
}

namespace {

// SQLite reports both cases under its generic error code, so the message text is what tells them
// apart from real failures such as a syntax error.
bool is_skippable(const sqlite::SqliteError& e) {
  const std::string_view text = e.text();
  return text.find("duplicate column") != std::string_view::npos ||
         text.find("already exists") != std::string_view::npos;
}

// Blanks every ";" after a "--" on its line, so a statement's trailing comment can never read as a
// second statement; drops a trailing "\r" of each line, so CRLF scripts work; trims the ends.
std::string clean_statement(std::string_view stmt) {
  std::string out;
  out.reserve(stmt.size());
  size_t pos = 0;
  // The bound includes the size itself, so text ending in a newline yields a last empty line. With
  // "a\nb", pos goes 0, 2, 4 and the loop ends, since 4 is past the size of 3.
  while (pos <= stmt.size()) {
    size_t nl = stmt.find('\n', pos);
    if (nl == std::string_view::npos) nl = stmt.size();
    std::string line(stmt.substr(pos, nl - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The search looks for the two dashes alone and knows no quotes, so a "--" within a string
    // literal would count as a comment start as well.
    if (const size_t dash = line.find("--"); dash != std::string::npos) {
      for (size_t i = dash; i < line.size(); ++i) {
        // "x TEXT, -- a; b" becomes "x TEXT, -- a  b"; a space takes the place of the semicolon,
        // so the line keeps its length.
        if (line[i] == ';') line[i] = ' ';
      }
    }
    // Newlines go between lines and must be kept, because they are what ends a "--" comment.
    if (pos != 0) out += '\n';
    out += line;
    pos = nl + 1;
  }
  return std::string(base::trim(out));
}

}  // namespace

// A script's failing statement is judged on its own here, while an error from a coded body goes
// straight to the caller.
void apply_schema_migration(sqlite::Connection& conn, const SchemaMigration& entry) {
  if (const auto* coded = std::get_if<CodedMigration>(&entry.body)) {
    (*coded)(conn);
    return;
  }
  // Executing the pieces one at a time lets the statements after a skipped one still run; in a
  // single batch the first error would cut off the rest.
  for (const std::string& raw : split_sql_statements(std::get<std::string>(entry.body))) {
    std::string stmt = clean_statement(raw);
    if (stmt.empty()) continue;
    // A piece cut at a semicolon already carries one and gains just an empty statement; the last
    // piece of a script may lack it and gets its end here.
    stmt += ';';
    try {
      conn.execute_batch(stmt);
    } catch (const sqlite::SqliteError& e) {
      // Columns and objects an earlier run (or the bootstrap) already made.
      if (is_skippable(e)) continue;
      // The exception leaves the caller's savepoint unreleased, so the statements of this entry
      // that did succeed are undone too.
      throw;
    }
  }
}

namespace {

// The underscore counts as part of a word, which keeps a column such as end_row from being read as
// the keyword END.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `word` (upper case) stands at `pos`, compared case-insensitively, on word boundaries.
bool keyword_at(std::string_view s, size_t pos, std::string_view word) {
  // Needs pos to be at most the size, or the unsigned subtraction wraps round; the splitter calls
  // it with i inside the script.
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  // Both neighbours are checked: "END;" matches, while the END in "APPEND" fails on the byte
  // before it and the one in "ENDED" on the byte after.
  if (pos > 0 && is_word_byte(s[pos - 1])) return false;
  const size_t after = pos + word.size();
  if (after < s.size() && is_word_byte(s[after])) return false;
  return true;
}

}  // namespace

// Makes one pass, copying bytes into buf and cutting at semicolons that stand at depth 0 outside a
// comment. "A; CREATE TRIGGER t BEGIN u; v; END; B" gives three statements, the trigger whole with
// its inner semicolons.
std::vector<std::string> split_sql_statements(std::string_view script) {
  std::vector<std::string> out;
  std::string buf;
  bool in_line_comment = false;
  // Counts the open BEGIN blocks. A script that opens a transaction with BEGIN would raise it too
  // and hold back the cuts until a matching END.
  int depth = 0;
  auto flush = [&] {
    const std::string_view t = base::trim(buf);
    // The view points into buf, so the copy has to be made before buf is cleared.
    if (!t.empty()) out.emplace_back(t);
    buf.clear();
  };
  size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    // Tested first, so that a semicolon, BEGIN or END within a comment is copied as plain text and
    // changes no state.
    if (in_line_comment) {
      buf += c;
      if (c == '\n') in_line_comment = false;
      ++i;
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      buf += "--";
      in_line_comment = true;
      i += 2;
    } else if (keyword_at(script, i, "BEGIN")) {
      buf += "BEGIN";
      ++depth;
      i += 5;
    } else if (depth > 0 && keyword_at(script, i, "END")) {
      buf += "END";
      // The depth test in the condition keeps this from going below 0; an END outside a block is
      // copied as ordinary text.
      --depth;
      i += 3;
    } else {
      buf += c;
      ++i;
      // The semicolon is already in buf, so the statement keeps it. After a trigger's END the
      // depth is back at 0, and the semicolon that follows closes the whole trigger.
      if (c == ';' && depth == 0) flush();
    }
  }
  // Picks up a last statement without a semicolon; plain whitespace at the end of a script adds
  // nothing.
  flush();
  return out;
}

bool column_exists(sqlite::Connection& conn, std::string_view table, std::string_view column) {
  try {
    return conn.query_row(
               "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2",
               [](sqlite::Statement& s) { return s.get<int64_t>(0); }, table, column) > 0;
  } catch (const sqlite::SqliteError&) {
    return false;
  }
}

// Catching everything is what upholds noexcept; a failed lookup reads as an absent table.
bool table_present(sqlite::Connection& conn, std::string_view table) noexcept {
  try {
    return conn.table_exists(table);
  } catch (...) {
    return false;
  }
}

namespace {

// The order in each probe list decides which gap is reported when several exist.
constexpr std::array<std::string_view, 10> kProbeTables = {"file_summaries",
                                                           "extraction_templates",
                                                           "ext_generic",
                                                           "editor_command_history",
                                                           "resource_metadata",
                                                           "meta_operations",
                                                           "template_libraries",
                                                           "data_table_extraction_runs",
                                                           "data_table_confirmation_requests",
                                                           "data_table_commit_journals"};

constexpr std::array<std::string_view, 16> kProbeResourceColumns = {
    "archival_json", "summary_version", "summary_updated_at",    "lifecycle",
    "description",   "doc_type",        "classification",        "doc_date",
    "doc_language",  "metadata_json",   "classification_domain", "security_state",
    "sensitivity",   "manifest_path",   "manifest_version",      "library_id"};

constexpr std::array<std::string_view, 6> kProbeRunColumns = {
    "attempt_id",       "phase", "supersedes_run_id", "operation_mode", "confirmation_request_id",
    "commit_journal_id"};

constexpr std::array<std::string_view, 6> kProbeMappingColumns = {
    "status", "rule_json", "evidence_json", "rejection_reason", "confirmed_at", "last_used_at"};

}  // namespace

// Tables are probed before columns, so a missing data_table_extraction_runs is named as a table
// and not by its first column. The tables resources and data_table_field_mappings are in no table
// list; if one is missing, the gap shows up as its first probed column, archival_json or status.
std::optional<std::string> find_schema_gap(sqlite::Connection& conn) {
  for (std::string_view t : kProbeTables) {
    if (!table_present(conn, t))
      return fmt::format("自愈探测: 缺表 {} — 触发重跑全套 migration", t);
  }
  for (std::string_view c : kProbeResourceColumns) {
    if (!column_exists(conn, "resources", c)) {
      return fmt::format("自愈探测: resources 缺列 {} — 触发重跑全套 migration", c);
    }
  }
  for (std::string_view c : kProbeRunColumns) {
    if (!column_exists(conn, "data_table_extraction_runs", c)) {
      if (c == "attempt_id")
        return "自愈探测: data_table_extraction_runs 缺列 attempt_id — 触发重跑 migration";
      return fmt::format("自愈探测: data_table_extraction_runs 缺列 {} — 触发重跑 migration", c);
    }
  }
  for (std::string_view c : kProbeMappingColumns) {
    if (!column_exists(conn, "data_table_field_mappings", c)) {
      return fmt::format("自愈探测: data_table_field_mappings 缺列 {} — 触发重跑 migration", c);
    }
  }
  return std::nullopt;
}

// SQL cannot bind a table name as a parameter, so it is quoted and joined into the text.
std::int64_t count_table_rows(sqlite::Connection& conn, std::string_view table) {
  return conn.query_row("SELECT COUNT(*) FROM " + sqlite::quote_identifier(table),
                        [](sqlite::Statement& s) { return s.get<int64_t>(0); });
}

}  // namespace tallow::migrations
