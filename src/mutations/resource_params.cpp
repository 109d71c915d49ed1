/*
 * Ties the members of the request records to their camelCase JSON keys, with one macro call per
 * record. Members held in std::optional are listed with `defaulted` and the others with `field`,
 * so changing a member's optionality in the header calls for a change here too. The entries follow
 * the order of the struct members, and since requests may also come as arrays, that order is part
 * of the format: moving an entry changes how existing array requests are read, while the object
 * form goes by key.
 */
#include "mutations/resource_params.h"

namespace tallow::mutations {

// With all six values given in array form, the name is the third element and the type the fourth;
// swapping those two entries would make a sender's name arrive as the type. A new optional key
// disturbs existing senders least at the end.
TALLOW_JSON_DEFINE_RECORD(CreateResourceParams, "CreateResourceParams",
                          field("workspaceId", &CreateResourceParams::workspace_id),
                          defaulted("parentId", &CreateResourceParams::parent_id),
                          field("name", &CreateResourceParams::name),
                          field("type", &CreateResourceParams::type),
                          defaulted("icon", &CreateResourceParams::icon),
                          defaulted("mimeType", &CreateResourceParams::mime_type))

TALLOW_JSON_DEFINE_RECORD(UpdateResourceParams, "UpdateResourceParams",
                          field("workspaceId", &UpdateResourceParams::workspace_id),
                          field("resourceId", &UpdateResourceParams::resource_id),
                          defaulted("name", &UpdateResourceParams::name),
                          defaulted("icon", &UpdateResourceParams::icon),
                          defaulted("tags", &UpdateResourceParams::tags),
                          defaulted("description", &UpdateResourceParams::description))

TALLOW_JSON_DEFINE_RECORD(MoveResourceParams, "MoveResourceParams",
                          field("resourceId", &MoveResourceParams::resource_id),
                          field("targetWorkspaceId", &MoveResourceParams::target_workspace_id),
                          defaulted("targetParentId", &MoveResourceParams::target_parent_id))

TALLOW_JSON_DEFINE_RECORD(DeepCopyResourceParams, "DeepCopyResourceParams",
                          field("resourceId", &DeepCopyResourceParams::resource_id),
                          field("targetWorkspaceId", &DeepCopyResourceParams::target_workspace_id),
                          defaulted("targetParentId", &DeepCopyResourceParams::target_parent_id),
                          defaulted("targetName", &DeepCopyResourceParams::target_name))

TALLOW_JSON_DEFINE_RECORD(ImportFile, "ImportFile", field("fileName", &ImportFile::file_name),
                          defaulted("mimeType", &ImportFile::mime_type),
                          defaulted("size", &ImportFile::size),
                          defaulted("relativePath", &ImportFile::relative_path),
                          field("bytes", &ImportFile::bytes))

TALLOW_JSON_DEFINE_RECORD(ImportResourcesParams, "ImportResourcesParams",
                          field("workspaceId", &ImportResourcesParams::workspace_id),
                          defaulted("parentId", &ImportResourcesParams::parent_id),
                          field("files", &ImportResourcesParams::files))

}  // namespace tallow::mutations
