#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

// Cataloguing metadata. The mirror columns on resources keep lists and filters free of joins.
// trg_meta_sync_fts makes subjects and key phrases searchable: it appends them to the resource's
// full-text tags, treating missing tags as empty, and leaves the row alone when the same text is
// already there (a replaced row fires the trigger again with the content it had).
std::string v008_resource_metadata() {
  std::string sql = R"sql(
ALTER TABLE resources ADD COLUMN doc_type TEXT;
ALTER TABLE resources ADD COLUMN classification TEXT;
ALTER TABLE resources ADD COLUMN doc_date TEXT;
ALTER TABLE resources ADD COLUMN doc_language TEXT;
ALTER TABLE resources ADD COLUMN metadata_json TEXT;
)sql";
  sql += tables::kResourceMetadata;
  sql += R"sql(
CREATE INDEX IF NOT EXISTS idx_meta_resource_kind ON resource_metadata(resource_id, metadata_kind);
CREATE INDEX IF NOT EXISTS idx_meta_importance ON resource_metadata(metadata_kind, importance DESC)
    WHERE importance > 0.7;
CREATE INDEX IF NOT EXISTS idx_meta_workspace_kind ON resource_metadata(metadata_kind, importance DESC)
    WHERE importance > 0.5;
CREATE INDEX IF NOT EXISTS idx_meta_domain ON resource_metadata(domain, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_meta_updated_at ON resource_metadata(updated_at DESC);

CREATE TRIGGER IF NOT EXISTS trg_meta_sync_fts
AFTER INSERT ON resource_metadata
FOR EACH ROW
WHEN NEW.metadata_kind IN ('subjects', 'key_phrases')
BEGIN
    UPDATE resources_fts
       SET tags = COALESCE(tags, '') || ' ' || COALESCE(NEW.content_json, '')
     WHERE resource_id = NEW.resource_id
       AND instr(COALESCE(tags, ''), ' ' || COALESCE(NEW.content_json, '')) = 0;
END;

CREATE TRIGGER IF NOT EXISTS trg_meta_preserve_user
BEFORE UPDATE ON resource_metadata
FOR EACH ROW
WHEN OLD.domain = 'user' AND NEW.domain != 'user'
BEGIN
    SELECT RAISE(ABORT, 'resource_metadata: cannot overwrite user-authored metadata');
END;
)sql";
  return sql;
}

}  // namespace tallow::migrations::entries
