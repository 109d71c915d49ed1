/*
 * Gives extraction templates a type and an optional source file or resource.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// The default 'data_table' lets existing rows meet both NOT NULL and the CHECK.
std::string v013_template_classification() {
  return R"sql(
ALTER TABLE extraction_templates ADD COLUMN template_type TEXT NOT NULL DEFAULT 'data_table' CHECK (template_type IN ('data_table', 'file_template'));
ALTER TABLE extraction_templates ADD COLUMN source_file_path TEXT;
ALTER TABLE extraction_templates ADD COLUMN source_resource_id TEXT;
CREATE INDEX IF NOT EXISTS idx_ext_tpl_type ON extraction_templates(workspace_id, template_type);
)sql";
}

}  // namespace tallow::migrations::entries
