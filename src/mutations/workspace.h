#pragma once
// Workspaces: one of the two kinds of root a resource tree hangs from. Each has a folder
// workspaces/<id>/.velko with its manifest `workspace.json` in the profile folder; the database
// row is authoritative and the manifest is never read back.
#include <filesystem>
#include <string>

#include "mutations/workspace_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

struct WorkspaceManifest {
  std::string description;
  std::string icon;
  std::string id;
  std::string name;
  std::string section;
  std::string type;
  std::string updated_at;
};

// The manifest text: pretty-printed, keys in byte order, "star" always false.
std::string workspace_manifest_text(const WorkspaceManifest& manifest);

// A workspace that has been checked and given its id and time, but is not stored yet. The steps
// below let a caller put its row and files into a larger unit of its own (the seed of a profile).
struct NewWorkspace {
  std::string id;
  std::string name;
  std::string type;
  std::string icon;
  std::string description;
  std::string section;
  bool locked = false;
  std::string created_at;
};

// Checks the request (name trimmed and not blank, type "personal" or "shared"), fills in the
// defaults (icon "folder", description "", section "shares" for a shared workspace, else
// "workspaces") and makes the id. Throws CatalogError (Validation).
NewWorkspace prepare_workspace(const CreateWorkspaceParams& params);

// Inserts the row inside the caller's transaction. Throws sqlite::SqliteError.
void insert_workspace_row(sqlite::Connection& conn, const NewWorkspace& ws);

// Creates the workspace's `.velko` folder and writes its manifest. Throws Error as
// write_root_manifest does.
void write_workspace_files(const std::filesystem::path& profile_dir, const NewWorkspace& ws);

// What a create answers: the record with an empty tree.
queries::WorkspaceRecord new_workspace_record(const NewWorkspace& ws);

// Prepares the workspace, commits its row, then creates its `.velko` folder and writes the
// manifest. A failing folder or manifest is one line on standard error; the record is still
// answered, with an empty tree. Throws CatalogError for a bad request or a database failure.
queries::WorkspaceRecord create_workspace_record(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 const CreateWorkspaceParams& params);

// Applies the given fields to the workspace (a given name trimmed; none keeps the stored value;
// the section follows the type: "shares" for a shared workspace, and a personal one leaves
// "shares" for "workspaces"), commits, rewrites its manifest and answers the workspace with its
// tree. A manifest that cannot be written is one line on standard error. Throws CatalogError
// WorkspaceNotFound, Validation (before anything is written), Sqlite (rolled back); QueryError
// when the tree cannot be read.
queries::WorkspaceRecord update_workspace_record(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 const UpdateWorkspaceParams& params);

// Deletes the workspace for good: its resources (live and recycled) through the one removal path of
// removal.h, the cross-space references from or to it and its row in one transaction, then its
// folder. A folder that cannot be removed is one line on standard error; the command still
// succeeds. Throws CatalogError WorkspaceNotFound, Sqlite (rolled back, the folder left alone).
// The caller holds the data table write gate exclusively and DbState.
void delete_workspace_record(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                             std::string_view workspace_id);

}  // namespace tallow::mutations
