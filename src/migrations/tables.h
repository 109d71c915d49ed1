#pragma once
// Table definitions that both the bootstrap script and a migration create. A table has one text
// here so the two paths can never drift apart: a new database gets it from the bootstrap, an old
// one from the migration that introduced it. Tables whose first form differs from the current one
// (resources, workspaces, extraction_templates, the full-text table) are built from one list of
// column definitions, in the form the caller asks for.
#include <string>
#include <string_view>

namespace tallow::migrations::tables {

inline constexpr std::string_view kSchemaMeta = R"sql(
CREATE TABLE IF NOT EXISTS schema_meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    version INTEGER NOT NULL,
    initialized_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kPathHistory = R"sql(
CREATE TABLE IF NOT EXISTS path_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    resource_id TEXT NOT NULL,
    from_parent_id TEXT,
    to_parent_id TEXT,
    from_rel_path TEXT NOT NULL,
    to_rel_path TEXT NOT NULL,
    moved_by TEXT NOT NULL,
    reason TEXT,
    moved_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kAiJobs = R"sql(
CREATE TABLE IF NOT EXISTS ai_jobs (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    resource_id TEXT NOT NULL,
    job_kind TEXT NOT NULL,
    state TEXT NOT NULL,
    priority INTEGER NOT NULL DEFAULT 0,
    retry_count INTEGER NOT NULL DEFAULT 0,
    error_message TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kCrossSpaceRefs = R"sql(
CREATE TABLE IF NOT EXISTS cross_space_refs (
    id TEXT PRIMARY KEY,
    source_workspace_id TEXT NOT NULL,
    source_resource_id TEXT NOT NULL,
    target_workspace_id TEXT NOT NULL,
    target_resource_id TEXT NOT NULL,
    ref_kind TEXT NOT NULL,
    created_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kTemplateLibraries = R"sql(
CREATE TABLE IF NOT EXISTS template_libraries (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    icon TEXT,
    description TEXT,
    locked INTEGER NOT NULL DEFAULT 0,
    manifest_path TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kTemplateLibrariesNameIndex = R"sql(
CREATE INDEX IF NOT EXISTS idx_template_libraries_name ON template_libraries(name);
)sql";

inline constexpr std::string_view kFileSummaries = R"sql(
CREATE TABLE IF NOT EXISTS file_summaries (
    resource_id TEXT NOT NULL,
    version INTEGER NOT NULL,
    summary_kind TEXT NOT NULL DEFAULT 'file',
    summary_text TEXT NOT NULL,
    model_id TEXT,
    tokens_in INTEGER,
    tokens_out INTEGER,
    doc_ir_json TEXT,
    created_at TEXT NOT NULL,
    PRIMARY KEY (resource_id, summary_kind, version)
);
)sql";

inline constexpr std::string_view kExtGeneric = R"sql(
CREATE TABLE IF NOT EXISTS ext_generic (
    id TEXT PRIMARY KEY,
    resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    template_id TEXT NOT NULL REFERENCES extraction_templates(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL,
    fields_json TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'extracted' CHECK (source IN ('extracted', 'generated')),
    confidence REAL,
    model_id TEXT,
    extracted_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kEditorCommandHistory = R"sql(
CREATE TABLE IF NOT EXISTS editor_command_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    resource_id TEXT REFERENCES resources(id) ON DELETE SET NULL,
    command_name TEXT NOT NULL,
    payload_summary TEXT,
    invoked_by TEXT NOT NULL DEFAULT 'ai' CHECK (invoked_by IN ('ai', 'user', 'sop')),
    succeeded INTEGER NOT NULL DEFAULT 1,
    invoked_at TEXT NOT NULL
);
)sql";

inline constexpr std::string_view kResourceMetadata = R"sql(
CREATE TABLE IF NOT EXISTS resource_metadata (
    resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    metadata_kind TEXT NOT NULL DEFAULT 'full' CHECK (metadata_kind IN ('full', 'subjects', 'key_phrases', 'ocr', 'entities', 'entities.party', 'entities.amount', 'entities.date')),
    importance REAL NOT NULL DEFAULT 0.5,
    domain TEXT NOT NULL DEFAULT 'ai-organize' CHECK (domain IN ('user', 'ai-organize', 'ai-summary')),
    content_json TEXT NOT NULL,
    model_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (resource_id, metadata_kind)
);
)sql";

inline constexpr std::string_view kMetaOperations = R"sql(
CREATE TABLE IF NOT EXISTS meta_operations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    resource_id TEXT,
    operation_kind TEXT NOT NULL CHECK (operation_kind IN ('put_metadata', 'filter', 'find_similar', 'hygiene_delete')),
    payload_summary TEXT,
    created_at TEXT NOT NULL
);
)sql";

// The form a table had when its migration created it, or the bootstrap's form for a new database.
enum class Form { First, Current };

// resources. First: as V001 made it, before `description` (V002) and the columns of V003, V004,
// V008 and V020. Current: with all of those; `deleted_at` and `previous_lifecycle` still come from
// V010, so the recycle-bin columns stand last on every database.
std::string resources_table(Form form);

// workspaces. First: as V001 made it, before `locked` (V002).
std::string workspaces_table(Form form);

// extraction_templates. First: as V006 made it. Current: with `library_id` (V020); the template
// columns of V013 and V016 are added by those migrations on every database.
std::string extraction_templates_table(Form form);

// The full-text table in each shape it has had: V001's without `description`, the one V005
// rebuilds (and the bootstrap creates) with it, and V024's with `structured_text`.
enum class FtsColumns { Initial, WithDescription, WithStructuredText };
std::string resources_fts_table(FtsColumns columns, bool if_not_exists);

}  // namespace tallow::migrations::tables
