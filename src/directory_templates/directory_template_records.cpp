/*
 * Ties the template types to their JSON keys and turns a database row into a template. Saving
 * encodes a structure into the text kept in structure_json, and instantiating parses that same
 * text back, so a key changed here no longer matches the rows already stored. Parse errors go to
 * the caller, while row reading swallows errors column by column, so that one damaged field does
 * not hide the rest of a template.
 */
#include "directory_templates/directory_template_records.h"

#include "sqlite/statement.h"

namespace tallow::directory_templates {

TALLOW_JSON_DEFINE_RECORD(SaveDirectoryTemplateParams, "SaveDirectoryTemplateParams",
                          defaulted("libraryId", &SaveDirectoryTemplateParams::library_id),
                          field("name", &SaveDirectoryTemplateParams::name),
                          defaulted("description", &SaveDirectoryTemplateParams::description),
                          field("sourceWorkspaceId",
                                &SaveDirectoryTemplateParams::source_workspace_id),
                          field("sourceFolderResourceId",
                                &SaveDirectoryTemplateParams::source_folder_resource_id),
                          defaulted("metadataJson", &SaveDirectoryTemplateParams::metadata_json))

TALLOW_JSON_DEFINE_RECORD(InstantiateDirectoryTemplateParams, "InstantiateDirectoryTemplateParams",
                          field("templateId", &InstantiateDirectoryTemplateParams::template_id),
                          field("workspaceId", &InstantiateDirectoryTemplateParams::workspace_id),
                          optional("parentId", &InstantiateDirectoryTemplateParams::parent_id),
                          optional("newName", &InstantiateDirectoryTemplateParams::new_name))

TALLOW_JSON_DEFINE_RECORD(
    DirectoryTemplate, "DirectoryTemplate", field("id", &DirectoryTemplate::id),
    field("libraryId", &DirectoryTemplate::library_id), field("name", &DirectoryTemplate::name),
    field("description", &DirectoryTemplate::description),
    field("sourceWorkspaceId", &DirectoryTemplate::source_workspace_id),
    field("sourceFolderResourceId", &DirectoryTemplate::source_folder_resource_id),
    field("metadataJson", &DirectoryTemplate::metadata_json),
    field("structureJson", &DirectoryTemplate::structure_json),
    field("createdAt", &DirectoryTemplate::created_at),
    field("updatedAt", &DirectoryTemplate::updated_at))

void serialize_directory_template(const DirectoryTemplate& t, std::string& out) {
  json::encode(t, out);
}

// Keys inside a node are snake_case, unlike the camelCase keys of the records around it; both
// spellings are part of the stored text. Each folder level adds two levels of nesting: the
// structure and its `nodes` take 1 and 2, a folder at level d takes 2d+1 and, for its children
// array, 2d+2, and a node inside it 2d+3. Under the reader's limit of 127, 62 folder levels fit
// (2*62+3 = 127); a 63rd would need 128.
TALLOW_JSON_DEFINE_TAGGED(
    DirectoryTemplateNode, "DirectoryTemplateNode", "type",
    struct_variant<FolderNode>("folder", "Folder", field("name", &FolderNode::name),
                               field("children", &FolderNode::children)),
    struct_variant<FileTemplateRefNode>("file_template_ref", "FileTemplateRef",
                                        field("name", &FileTemplateRefNode::name),
                                        field("template_id", &FileTemplateRefNode::template_id),
                                        field("template_name",
                                              &FileTemplateRefNode::template_name)),
    struct_variant<DataTableTemplateRefNode>(
        "data_table_template_ref", "DataTableTemplateRef",
        field("name", &DataTableTemplateRefNode::name),
        field("template_id", &DataTableTemplateRefNode::template_id),
        field("template_name", &DataTableTemplateRefNode::template_name)),
    struct_variant<FolderDataTableBindingNode>(
        "folder_data_table_binding", "FolderDataTableBinding",
        field("folder_rel_path", &FolderDataTableBindingNode::folder_rel_path),
        field("data_table_template_id", &FolderDataTableBindingNode::data_table_template_id),
        field("data_table_template_name", &FolderDataTableBindingNode::data_table_template_name)))

TALLOW_JSON_DEFINE_RECORD(DirectoryTemplateMetadata, "DirectoryTemplateMetadata",
                          optional("summary", &DirectoryTemplateMetadata::summary),
                          optional("tags", &DirectoryTemplateMetadata::tags),
                          optional("icon", &DirectoryTemplateMetadata::icon))

TALLOW_JSON_DEFINE_RECORD(DirectoryTemplateStructure, "DirectoryTemplateStructure",
                          field("rootName", &DirectoryTemplateStructure::root_name),
                          field("nodes", &DirectoryTemplateStructure::nodes),
                          optional("metadata", &DirectoryTemplateStructure::metadata))

std::string serialize_directory_template_structure(const DirectoryTemplateStructure& s) {
  return json::to_text(s);
}

void serialize_directory_template_node(const DirectoryTemplateNode& node, std::string& out) {
  json::encode(node, out);
}

// Throws on damaged text instead of giving an empty tree; instantiate_directory_template relies on
// that to stop before it creates anything.
DirectoryTemplateStructure parse_directory_template_structure(std::string_view text) {
  return json::from_text<DirectoryTemplateStructure>(text);
}

// The save path catches this error and keeps the raw text, so a failure costs only the parsed copy
// in the structure.
DirectoryTemplateMetadata parse_directory_template_metadata(std::string_view text) {
  return json::from_text<DirectoryTemplateMetadata>(text);
}

namespace {

// Asks for an optional so that SQL NULL comes back as none; a value that cannot be read throws and
// becomes none too, so the caller cannot tell the two apart.
std::optional<std::string> text_or_none(const sqlite::Statement& row, int column) {
  try {
    return row.get<std::optional<std::string>>(column);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

// Fields are filled by position, so the SELECT must list its ten columns in exactly this order;
// two swapped text columns would go unnoticed.
DirectoryTemplate read_directory_template_row(const sqlite::Statement& row) {
  // Columns 0, 2, 7, 8 and 9 fill plain strings, so a NULL there becomes "" just as an unreadable
  // value does.
  const auto required = [&](int column) { return text_or_none(row, column).value_or(""); };
  return {required(0),          text_or_none(row, 1), required(2),          text_or_none(row, 3),
          text_or_none(row, 4), text_or_none(row, 5), text_or_none(row, 6), required(7),
          required(8),          required(9)};
}

}  // namespace tallow::directory_templates
