#pragma once
// Creating one folder, or the record of one file, in a workspace or template library. Other
// subsystems register a file they are about to write the same way, then put its bytes at the
// stored-file location (data_root/workspace_layout.h).
#include <filesystem>

#include "mutations/resource_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Checks the request, writes the `resources` row, its full-text row and the parent's counters in
// one transaction, then the manifest, and answers the new node. Writes no file content. Runs its
// own transaction, so the caller (holding DbState) must not have one open. Throws CatalogError.
queries::ResourceNode insert_resource_node(sqlite::Connection& conn,
                                           const std::filesystem::path& profile_dir,
                                           const CreateResourceParams& params);

// Refuses a blank name (white space only) and, so that a name is always one path segment, a name
// with "/", "\" or a control character. Throws CatalogError (Validation).
void validate_resource_name(std::string_view name);

}  // namespace tallow::mutations
