/*
 * Walks the resource tree down from one id and appends the file ids it meets to the caller's
 * vector. A call reads the kind of its resource, then either appends it and stops, or gathers the
 * children and calls itself for each. Both queries filter by workspace, so a child row of another
 * workspace is not followed.
 */
#include "queries/descendant_files.h"

#include "base/error.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

void collect_descendant_file_ids(sqlite::Connection& conn, const std::string& workspace_id,
                                 const std::string& resource_id, std::vector<std::string>& ids) {
  std::string kind;
  try {
    kind = conn.prepare_cached("SELECT kind FROM resources WHERE id = ?1 AND workspace_id = ?2")
               .query_row([](sqlite::Statement& row) { return row.get<std::string>(0); },
                          resource_id, workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("collect_descendant_file_ids: query kind failed: ") + e.what());
  }
  // Whatever is not "file" is treated as a container; one without children adds nothing.
  if (kind == "file") {
    ids.push_back(resource_id);
    return;
  }
  sqlite::Statement* children = nullptr;
  try {
    children =
        &conn.prepare_cached("SELECT id FROM resources WHERE parent_id = ?1 AND workspace_id = ?2");
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("collect_descendant_file_ids: prepare children failed: ") + e.what());
  }
  // Read every child id before descending: the recursion asks for the same cached statement.
  std::vector<std::string> child_ids;
  try {
    children->bind_all(resource_id, workspace_id);
    while (children->step()) {
      try {
        child_ids.push_back(children->get<std::string>(0));
      } catch (const sqlite::SqliteError&) {
        // A row that cannot be read is left out.
      }
    }
  } catch (const sqlite::SqliteError& e) {
    children->reset();
    throw Error(std::string("collect_descendant_file_ids: query children failed: ") + e.what());
  }
  children->reset();
  // An Error thrown below leaves the ids found so far in `ids`, so a caller that catches it may
  // hold a partial list.
  for (const std::string& child : child_ids) {
    collect_descendant_file_ids(conn, workspace_id, child, ids);
  }
}

}  // namespace tallow::queries
