/*
 * Maps the directory template structs to JSON: the two request records, the stored template, and
 * the tree node variants. Each entry ties a JSON key to a C++ member, so the keys are a contract
 * with whoever reads or writes that JSON, while a member can be renamed freely as long as its
 * entry follows. Records use camelCase keys, but the fields of the tree nodes use snake_case ones.
 */
#include "commands/directory_template/directory_template_records.h"

namespace tallow::commands::directory_template {

// The helper chosen for a key says whether a request may leave it out. A request with just name,
// sourceWorkspaceId and sourceFolderResourceId holds the three keys declared with field;
// libraryId, description and metadataJson are declared with defaulted.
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
  // The keys come from the DirectoryTemplate definition above, so a field added there also appears
  // in this output.
  json::encode(t, out);
}

// The value under "type" picks the variant, for example
// {"type":"folder","name":"Docs","children":[]} for a FolderNode. Only the folder variant has
// children, so it is the only one that can nest; the other three are leaves that refer to a
// template by id and also carry its name. Changing a tag string makes JSON written with the old
// tag unreadable.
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

}  // namespace tallow::commands::directory_template
