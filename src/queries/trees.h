#pragma once
// The catalogue's forests: every workspace and every template library with the whole tree of its
// live resources, each listing in two statements (the roots, then all their live resources),
// assembled in memory.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "json/encoded.h"
#include "queries/resource_records.h"
#include "queries/resource_rows.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// Trees deeper than this are cut there: damaged or absurd nesting never overflows a stack
// (here or in the JSON writer). Folders at the limit keep `children` [].
inline constexpr std::size_t kMaxTreeDepth = 512;

// The root level of one root's rows: folders carry `children` (possibly []), files never; siblings
// come folders first, then by the Unicode lower-cased name in byte order (equal ones by NOCASE, then
// byte order, then row order, as the listing statement would give them). Rows that cannot be
// reached from a row without parent (a missing parent, a parent that is a file, a cycle) are left
// out. Never fails.
std::vector<ResourceNode> assemble_resource_trees(std::vector<ResourceRow> rows);

// Every workspace by `created_at`, then `id`, with its tree. Throws QueryError.
std::vector<WorkspaceRecord> load_workspace_trees(sqlite::Connection& conn);

// One workspace with its tree, as load_workspace_trees gives it, reading only that workspace's
// rows; nothing when no workspace has the id. Throws QueryError.
std::optional<WorkspaceRecord> load_workspace_tree(sqlite::Connection& conn,
                                                   std::string_view workspace_id);

// The JSON text of load_workspace_trees' answer, byte for byte, written straight from the rows
// (no tree of nodes is built). Throws QueryError.
json::Encoded list_workspace_trees_json(sqlite::Connection& conn);

// Every template library by `created_at`, then `id`, with its tree. Throws QueryError.
std::vector<TemplateLibraryRecord> list_template_library_trees(sqlite::Connection& conn);

}  // namespace tallow::queries
