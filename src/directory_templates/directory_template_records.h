#pragma once
// Directory templates: the save and instantiate requests (argument "params"), the stored template
// as the commands answer it, and the saved folder tree (structure and metadata) with its exact
// stored text.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"

namespace tallow::sqlite {
class Statement;
}

namespace tallow::directory_templates {

// Request of `save_directory_template`. Saving under a name that the library (or, without one,
// another library-less template) already holds updates that template in place.
struct SaveDirectoryTemplateParams {
  std::optional<std::string> library_id;
  std::string name;
  std::optional<std::string> description;
  std::string source_workspace_id;
  std::string source_folder_resource_id;
  // A JSON object text (summary, tags, icon), stored unchanged; text that does not parse is left
  // out of the saved tree without failing the save.
  std::optional<std::string> metadata_json;

  bool operator==(const SaveDirectoryTemplateParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SaveDirectoryTemplateParams);

// Request of `instantiate_directory_template`.
struct InstantiateDirectoryTemplateParams {
  std::string template_id;
  std::string workspace_id;
  std::optional<std::string> parent_id;  // none: the top of the workspace
  std::optional<std::string> new_name;   // none: a name chosen by the command

  bool operator==(const InstantiateDirectoryTemplateParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InstantiateDirectoryTemplateParams);

// One stored template. Every key is always written, none values as null.
struct DirectoryTemplate {
  std::string id;
  std::optional<std::string> library_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> source_workspace_id;
  std::optional<std::string> source_folder_resource_id;
  std::optional<std::string> metadata_json;
  std::string structure_json;  // the saved folder tree as JSON text
  std::string created_at;
  std::string updated_at;

  bool operator==(const DirectoryTemplate&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DirectoryTemplate);

// Appends the reply form of `t`: all ten keys, in declaration order. The list replies are a JSON
// array of these, `get_directory_template` this or null.
void serialize_directory_template(const DirectoryTemplate& t, std::string& out);

// The nodes of a saved folder tree: an object tagged by its `type`, every key required.
struct DirectoryTemplateNode;

struct FolderNode {
  std::string name;
  std::vector<DirectoryTemplateNode> children;

  bool operator==(const FolderNode&) const;
};

struct FileTemplateRefNode {
  std::string name;
  std::string template_id;
  std::string template_name;

  bool operator==(const FileTemplateRefNode&) const = default;
};

struct DataTableTemplateRefNode {
  std::string name;
  std::string template_id;
  std::string template_name;

  bool operator==(const DataTableTemplateRefNode&) const = default;
};

// `folder_rel_path` holds the bound folder's path below the saved folder, its names joined by "/",
// and "" for the saved folder itself.
struct FolderDataTableBindingNode {
  std::string folder_rel_path;
  std::string data_table_template_id;
  std::string data_table_template_name;

  bool operator==(const FolderDataTableBindingNode&) const = default;
};

struct DirectoryTemplateNode : std::variant<FolderNode, FileTemplateRefNode,
                                            DataTableTemplateRefNode, FolderDataTableBindingNode> {
  using variant::variant;
  bool operator==(const DirectoryTemplateNode&) const = default;
};
TALLOW_JSON_DECLARE_VARIANTS(DirectoryTemplateNode);

inline bool FolderNode::operator==(const FolderNode& o) const {
  return name == o.name && children == o.children;
}

// Descriptive data of a template; every key is written, none as null.
struct DirectoryTemplateMetadata {
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> icon;

  bool operator==(const DirectoryTemplateMetadata&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DirectoryTemplateMetadata);

// The text stored in structure_json: the saved folder's name and its contents.
struct DirectoryTemplateStructure {
  std::string root_name;
  std::vector<DirectoryTemplateNode> nodes;
  std::optional<DirectoryTemplateMetadata> metadata;

  bool operator==(const DirectoryTemplateStructure&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DirectoryTemplateStructure);

// Compact text, keys of every node kind in their declared order, non-ASCII written as UTF-8.
// Never fails.
std::string serialize_directory_template_structure(const DirectoryTemplateStructure& s);
void serialize_directory_template_node(const DirectoryTemplateNode& node, std::string& out);

// Read the stored texts by the strict rules of the JSON text path (unknown keys skipped, repeated
// and missing keys refused, at most 127 nested arrays and objects, nothing after the value).
// Throw json::DecodeError whose text ends with " at line L column C".
DirectoryTemplateStructure parse_directory_template_structure(std::string_view text);
DirectoryTemplateMetadata parse_directory_template_metadata(std::string_view text);

// A template from a row of the columns id, library_id, name, description, source_workspace_id,
// source_folder_resource_id, metadata_json, structure_json, created_at, updated_at. Never fails:
// an unreadable column gives "" for a required field and none for an optional one.
DirectoryTemplate read_directory_template_row(const sqlite::Statement& row);

}  // namespace tallow::directory_templates
