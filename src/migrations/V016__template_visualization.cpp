/*
 * Returns the SQL that adds two nullable text columns to extraction_templates; existing rows read
 * NULL in both.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v016_template_visualization() {
  return R"sql(
ALTER TABLE extraction_templates ADD COLUMN visualization_html TEXT;
ALTER TABLE extraction_templates ADD COLUMN folder_binding TEXT;
)sql";
}

}  // namespace tallow::migrations::entries
