#include "db/schema.h"

#include <optional>

#include "base/time.h"
#include "db/error.h"
#include "migrations/mod.h"
#include "migrations/tables.h"

namespace tallow::db {

namespace {

namespace tables = migrations::tables;

constexpr std::string_view kPragmas = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
PRAGMA synchronous = NORMAL;
)sql";

// The current resources table, without deleted_at and previous_lifecycle, which V010 adds.
constexpr std::string_view kResources = R"sql(
CREATE TABLE IF NOT EXISTS resources (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    parent_id TEXT,
    kind TEXT NOT NULL,
    resource_kind TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    mime_type TEXT,
    size_bytes INTEGER,
    rel_path TEXT NOT NULL,
    has_children INTEGER NOT NULL DEFAULT 0,
    child_count INTEGER NOT NULL DEFAULT 0,
    ai_state TEXT NOT NULL DEFAULT 'none',
    ai_created_by TEXT NOT NULL DEFAULT 'user',
    classification_domain TEXT,
    security_state TEXT NOT NULL DEFAULT 'plain',
    sensitivity TEXT NOT NULL DEFAULT 'internal',
    tags_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    manifest_path TEXT NOT NULL,
    manifest_version INTEGER NOT NULL DEFAULT 1,
    archival_json TEXT,
    summary_version INTEGER NOT NULL DEFAULT 0,
    summary_updated_at TEXT,
    lifecycle TEXT NOT NULL DEFAULT 'draft' CHECK (lifecycle IN ('draft', 'record', 'archive', 'ephemeral')),
    doc_type TEXT,
    classification TEXT,
    doc_date TEXT,
    doc_language TEXT,
    metadata_json TEXT,
    library_id TEXT
);
)sql";

// Six columns; V024 rebuilds it with structured_text.
constexpr std::string_view kResourcesFts = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS resources_fts USING fts5(
    resource_id UNINDEXED,
    name,
    rel_path,
    tags,
    description,
    summary,
    tokenize = 'trigram'
);
)sql";

constexpr std::string_view kWorkspaces = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    icon TEXT,
    description TEXT,
    section TEXT NOT NULL,
    star INTEGER NOT NULL DEFAULT 0,
    locked INTEGER NOT NULL DEFAULT 0,
    manifest_path TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

// Up to library_id; V013 and V016 add the template columns after it.
constexpr std::string_view kExtractionTemplates = R"sql(
CREATE TABLE IF NOT EXISTS extraction_templates (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    name TEXT NOT NULL,
    fingerprint TEXT,
    schema_json TEXT NOT NULL,
    description TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    library_id TEXT,
    UNIQUE (workspace_id, name)
);
)sql";

std::optional<std::int32_t> stored_version(sqlite::Connection& conn) {
  try {
    return conn.query_row("SELECT version FROM schema_meta WHERE id = 1",
                          [](sqlite::Statement& s) { return s.get<std::int32_t>(0); });
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

void run_post_schema_indexes(sqlite::Connection& conn) {
  conn.execute_batch(migrations::POST_SCHEMA_INDEXES);
}

}  // namespace

const std::string& schema_bootstrap() {
  static const std::string script = [] {
    std::string s(kPragmas);
    s += tables::kSchemaMeta;
    s += kResources;
    s += kResourcesFts;
    s += tables::kPathHistory;
    s += tables::kAiJobs;
    s += tables::kCrossSpaceRefs;
    s += kWorkspaces;
    s += tables::kTemplateLibraries;
    s += tables::kTemplateLibrariesNameIndex;
    s += tables::kFileSummaries;
    s += kExtractionTemplates;
    s += tables::kExtGeneric;
    s += tables::kEditorCommandHistory;
    s += tables::kResourceMetadata;
    s += tables::kMetaOperations;
    return s;
  }();
  return script;
}

void init_schema(sqlite::Connection& conn) {
  constexpr std::int32_t latest = migrations::LATEST_SCHEMA_VERSION;
  try {
    // A database of a newer build is refused before the bootstrap could change anything in it
    // (its journal mode, a table it no longer has).
    if (migrations::table_present(conn, "schema_meta")) {
      if (const auto v = stored_version(conn); v && *v > latest) {
        throw DbError::schema_version_mismatch(latest, *v);
      }
    }

    conn.execute_batch(schema_bootstrap());

    const std::optional<std::int32_t> version = stored_version(conn);
    if (!version) {
      conn.execute("INSERT INTO schema_meta (id, version, initialized_at) VALUES (1, 0, ?1)",
                   base::now_rfc3339_utc());
      migrations::run_schema_migrations(conn, 0, latest);
      run_post_schema_indexes(conn);
      return;
    }
    if (*version > latest) throw DbError::schema_version_mismatch(latest, *version);

    std::int32_t start = *version;
    if (start == latest && migrations::find_schema_gap(conn)) {
      // Claims the latest version but misses a table or column: an entry was skipped in the
      // past, so every entry runs again (each is safe to repeat).
      start = 0;
    }
    migrations::run_schema_migrations(conn, start, latest);

    try {
      conn.execute_batch("PRAGMA optimize;");
    } catch (const sqlite::SqliteError&) {
      // Only an optimisation.
    }
    run_post_schema_indexes(conn);
  } catch (const sqlite::SqliteError& e) {
    throw DbError::sqlite(e);
  }
}

}  // namespace tallow::db
