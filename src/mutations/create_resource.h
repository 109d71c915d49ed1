#pragma once
// Creating one folder, or the record of one file, in a workspace or template library. Other
// subsystems register a file they are about to write the same way, then put its bytes at the
// stored-file location (data_root/workspace_layout.h).
#include <filesystem>
#include <string>

#include "mutations/resource_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// A resource that has been checked against the database and given its id, path and kind, but is
// not stored yet; the steps below let a caller put it into a larger unit of its own (the seed of a
// profile).
struct NewResource {
  std::string id;
  CreateResourceParams params;
  std::string resource_kind;
  std::string rel_path;
  std::string created_at;
};

// Checks the request (a name that is one path segment and free among the live siblings, the kind,
// the root exists, a given parent is a folder of that root) and makes the id. Only reads, so it
// may run inside the caller's transaction and then sees its uncommitted rows. Throws CatalogError.
NewResource prepare_resource_node(sqlite::Connection& conn, const CreateResourceParams& params);

// Writes the `resources` row, its full-text row and the parent's counters inside the caller's
// transaction. Throws sqlite::SqliteError or CatalogError.
void insert_resource_rows(sqlite::Connection& conn, const NewResource& resource);

// Writes the new resource's manifest in its root's folder, from its row (which may still be
// uncommitted in the caller's transaction), and refreshes its recounted parent's. Throws
// CatalogError (Io, Sqlite) for the resource's own manifest.
void write_new_resource_manifest(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                 const NewResource& resource);

// Prepares the resource, commits its rows in one transaction, then writes the manifest, and
// answers the new node. Writes no file content. Runs its own transaction, so the caller (holding
// DbState) must not have one open. Throws CatalogError; after the commit a failed manifest is the
// error, the rows stay.
queries::ResourceNode insert_resource_node(sqlite::Connection& conn,
                                           const std::filesystem::path& profile_dir,
                                           const CreateResourceParams& params);

}  // namespace tallow::mutations
