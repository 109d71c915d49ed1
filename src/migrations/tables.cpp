/*
 * Builds the CREATE statements for the tables whose first and current shapes differ, as plain SQL
 * text; no database is touched here. The column definitions stand in ordered constant lists. A
 * table function opens a Definition with the statement's head, adds the shared lists in column
 * order, slips in the columns that only the requested form has, and closes it into the finished
 * text. Both forms thus share one wording for each common column, and an edit to a shared list
 * changes the first form as well as the current one.
 */
#include "migrations/tables.h"

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace tallow::migrations::tables {

namespace {

// The lists are cut where the current form inserts a column: description goes between name and
// mime_type, so identity and body cannot be one list.
constexpr std::string_view kResourcesIdentity[] = {
    "id TEXT PRIMARY KEY", "workspace_id TEXT NOT NULL",  "parent_id TEXT",
    "kind TEXT NOT NULL",  "resource_kind TEXT NOT NULL", "name TEXT NOT NULL",
};
constexpr std::string_view kResourcesDescription = "description TEXT";
constexpr std::string_view kResourcesBody[] = {
    "mime_type TEXT",
    "size_bytes INTEGER",
    "rel_path TEXT NOT NULL",
    "has_children INTEGER NOT NULL DEFAULT 0",
    "child_count INTEGER NOT NULL DEFAULT 0",
    "ai_state TEXT NOT NULL DEFAULT 'none'",
    "ai_created_by TEXT NOT NULL DEFAULT 'user'",
    "classification_domain TEXT",
    "security_state TEXT NOT NULL DEFAULT 'plain'",
    "sensitivity TEXT NOT NULL DEFAULT 'internal'",
    "tags_json TEXT",
    "created_at TEXT NOT NULL",
    "updated_at TEXT NOT NULL",
    "manifest_path TEXT NOT NULL",
    "manifest_version INTEGER NOT NULL DEFAULT 1",
};
// Added to older databases by V003, V004 (there without the CHECK), V008 and V020.
constexpr std::string_view kResourcesLater[] = {
    "archival_json TEXT",
    "summary_version INTEGER NOT NULL DEFAULT 0",
    "summary_updated_at TEXT",
    "lifecycle TEXT NOT NULL DEFAULT 'draft' CHECK (lifecycle IN ('draft', 'record', 'archive', "
    "'ephemeral'))",
    "doc_type TEXT",
    "classification TEXT",
    "doc_date TEXT",
    "doc_language TEXT",
    "metadata_json TEXT",
    "library_id TEXT",
};

constexpr std::string_view kWorkspacesHead[] = {
    "id TEXT PRIMARY KEY",
    "name TEXT NOT NULL",
    "type TEXT NOT NULL",
    "icon TEXT",
    "description TEXT",
    "section TEXT NOT NULL",
    "star INTEGER NOT NULL DEFAULT 0",
};
// Stands between star and manifest_path in the current form, which is why the workspace columns
// are split into a head and a tail.
constexpr std::string_view kWorkspacesLocked = "locked INTEGER NOT NULL DEFAULT 0";
constexpr std::string_view kWorkspacesTail[] = {
    "manifest_path TEXT NOT NULL", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"};

constexpr std::string_view kExtractionTemplates[] = {
    "id TEXT PRIMARY KEY",      "workspace_id TEXT NOT NULL", "name TEXT NOT NULL",
    "fingerprint TEXT",         "schema_json TEXT NOT NULL",  "description TEXT",
    "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
};

// "CREATE ... (" followed by one definition a line, indented, separated by commas, and ");".
class Definition {
 public:
  // The head must already end with the opening parenthesis, because add() writes only separators
  // and items.
  explicit Definition(std::string_view head) : sql_(head) {}
  // The separator goes before an item, so the last one gets no trailing comma, which SQLite would
  // reject. Items a and b give a line break and a, then a comma, a line break and b.
  Definition& add(std::string_view item) {
    sql_ += first_ ? "\n    " : ",\n    ";
    sql_ += item;
    first_ = false;
    return *this;
  }
  template <std::size_t N>
  Definition& add(const std::string_view (&items)[N]) {
    for (std::string_view item : items) add(item);
    return *this;
  }
  Definition& add(std::initializer_list<std::string_view> items) {
    for (std::string_view item : items) add(item);
    return *this;
  }
  // Moves the text out, so it can only be called on an expiring builder and the builder is spent
  // afterwards.
  std::string close() && {
    sql_ += "\n);\n";
    return std::move(sql_);
  }

 private:
  std::string sql_;
  bool first_ = true;
};

}  // namespace

// The first form has 6 + 15 = 21 columns, the current one 6 + 1 + 15 + 10 = 32.
std::string resources_table(Form form) {
  Definition d("\nCREATE TABLE IF NOT EXISTS resources (");
  d.add(kResourcesIdentity);
  if (form == Form::Current) d.add(kResourcesDescription);
  d.add(kResourcesBody);
  if (form == Form::Current) d.add(kResourcesLater);
  return std::move(d).close();
}

std::string workspaces_table(Form form) {
  Definition d("\nCREATE TABLE IF NOT EXISTS workspaces (");
  d.add(kWorkspacesHead);
  if (form == Form::Current) d.add(kWorkspacesLocked);
  d.add(kWorkspacesTail);
  return std::move(d).close();
}

std::string extraction_templates_table(Form form) {
  Definition d("\nCREATE TABLE IF NOT EXISTS extraction_templates (");
  d.add(kExtractionTemplates);
  if (form == Form::Current) d.add("library_id TEXT");
  // A table constraint has to follow all column definitions in SQLite, so new columns go above
  // this line.
  d.add("UNIQUE (workspace_id, name)");
  return std::move(d).close();
}

// Without if_not_exists the statement fails when the table is already there, so the caller has to
// drop it first. The shapes have five, six and seven columns.
std::string resources_fts_table(FtsColumns columns, bool if_not_exists) {
  Definition d(if_not_exists ? "\nCREATE VIRTUAL TABLE IF NOT EXISTS resources_fts USING fts5("
                             : "\nCREATE VIRTUAL TABLE resources_fts USING fts5(");
  d.add({"resource_id UNINDEXED", "name", "rel_path", "tags"});
  if (columns != FtsColumns::Initial) d.add("description");
  d.add("summary");
  if (columns == FtsColumns::WithStructuredText) d.add("structured_text");
  // An fts5 option, not a column; trigram lets a search match inside words, from three characters
  // on.
  d.add("tokenize = 'trigram'");
  return std::move(d).close();
}

}  // namespace tallow::migrations::tables
