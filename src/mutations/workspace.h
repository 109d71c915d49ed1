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

// Inserts the row (name trimmed; icon "folder" and description "" by default; section "shares" for
// a shared workspace, else "workspaces"), then creates its `.velko` folder and writes the
// manifest. A failing folder or manifest is one line on standard error; the record is still
// answered, with an empty tree. Throws CatalogError for a bad request or a database failure.
queries::WorkspaceRecord create_workspace_record(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 const CreateWorkspaceParams& params);

}  // namespace tallow::mutations
