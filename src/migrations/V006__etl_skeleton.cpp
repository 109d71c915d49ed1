#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

// extraction_templates as first introduced; V013, V016 and V020 add the later columns.
std::string v006_etl_skeleton() {
  std::string sql = tables::extraction_templates_table(tables::Form::First);
  sql += tables::kExtGeneric;
  sql += R"sql(
CREATE INDEX IF NOT EXISTS idx_ext_tpl_workspace ON extraction_templates(workspace_id);
CREATE INDEX IF NOT EXISTS idx_ext_generic_resource ON ext_generic(resource_id);
CREATE INDEX IF NOT EXISTS idx_ext_generic_template ON ext_generic(template_id, extracted_at DESC);
CREATE INDEX IF NOT EXISTS idx_ext_generic_workspace ON ext_generic(workspace_id, extracted_at DESC);
)sql";
  return sql;
}

}  // namespace tallow::migrations::entries
