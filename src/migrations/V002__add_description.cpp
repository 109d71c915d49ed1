/*
 * Adds a nullable description to resources and a locked flag, 0 for existing rows, to workspaces.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v002_add_description() {
  return R"sql(
ALTER TABLE resources ADD COLUMN description TEXT;
ALTER TABLE workspaces ADD COLUMN locked INTEGER NOT NULL DEFAULT 0;
)sql";
}

}  // namespace tallow::migrations::entries
