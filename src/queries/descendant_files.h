#pragma once
// The file resources below a resource, for the commands that hand stored files to the desktop.
#include <string>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// Appends the ids of the file resources in the subtree of `resource_id` (itself when it is a
// file), depth first, whatever their lifecycle state. Throws Error "collect_descendant_file_ids:
// query kind failed: {}" (a missing row included), "collect_descendant_file_ids: prepare children
// failed: {}", "... query children failed: {}".
void collect_descendant_file_ids(sqlite::Connection& conn, const std::string& workspace_id,
                                 const std::string& resource_id, std::vector<std::string>& ids);

}  // namespace tallow::queries
