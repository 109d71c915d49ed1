/*
 * Binds the JSON keys of five request records to their C++ members for the decoder. Entries made
 * with field must be present, while those made with defaulted may be absent and leave the member
 * at its default. The key strings are what senders rely on, so a member can be renamed without
 * changing the accepted JSON, but a key cannot.
 */
#include "mutations/workspace_params.h"

namespace tallow::mutations {

// Given {"name": "Lab"}, name is "Lab", type stays "personal" from its member initialiser, and
// icon, description and locked stay empty. The empty ones are filled in later by
// prepare_workspace, as "folder", "" and false, so those defaults are changed there and not here.
TALLOW_JSON_DEFINE_RECORD(CreateWorkspaceParams, "CreateWorkspaceParams",
                          field("name", &CreateWorkspaceParams::name),
                          defaulted("type", &CreateWorkspaceParams::type),
                          defaulted("icon", &CreateWorkspaceParams::icon),
                          defaulted("description", &CreateWorkspaceParams::description),
                          defaulted("locked", &CreateWorkspaceParams::locked))

TALLOW_JSON_DEFINE_RECORD(UpdateWorkspaceParams, "UpdateWorkspaceParams",
                          field("workspaceId", &UpdateWorkspaceParams::workspace_id),
                          defaulted("name", &UpdateWorkspaceParams::name),
                          defaulted("type", &UpdateWorkspaceParams::type),
                          defaulted("icon", &UpdateWorkspaceParams::icon),
                          defaulted("description", &UpdateWorkspaceParams::description))

TALLOW_JSON_DEFINE_RECORD(CreateTemplateLibraryParams, "CreateTemplateLibraryParams",
                          field("name", &CreateTemplateLibraryParams::name),
                          defaulted("icon", &CreateTemplateLibraryParams::icon),
                          defaulted("description", &CreateTemplateLibraryParams::description),
                          defaulted("locked", &CreateTemplateLibraryParams::locked))

TALLOW_JSON_DEFINE_RECORD(UpdateTemplateLibraryParams, "UpdateTemplateLibraryParams",
                          field("libraryId", &UpdateTemplateLibraryParams::library_id),
                          defaulted("name", &UpdateTemplateLibraryParams::name),
                          defaulted("icon", &UpdateTemplateLibraryParams::icon),
                          defaulted("description", &UpdateTemplateLibraryParams::description))

TALLOW_JSON_DEFINE_RECORD(MoveTemplateToLibraryParams, "MoveTemplateToLibraryParams",
                          field("templateId", &MoveTemplateToLibraryParams::template_id),
                          field("templateType", &MoveTemplateToLibraryParams::template_type),
                          field("targetLibraryId", &MoveTemplateToLibraryParams::target_library_id))

}  // namespace tallow::mutations
