#pragma once
// Requests that create and change workspaces and template libraries and move a template into a
// library (argument "params"). The decoders check JSON types only; names, types and kinds are
// validated by the commands.
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::mutations {

// Array form: only `name` is needed; elements left off the end take what an absent key takes.
struct CreateWorkspaceParams {
  std::string name;
  std::string type = "personal";  // null is refused: this key is not optional
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<bool> locked;

  bool operator==(const CreateWorkspaceParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateWorkspaceParams);

// None keeps the stored value.
struct UpdateWorkspaceParams {
  std::string workspace_id;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> icon;
  std::optional<std::string> description;

  bool operator==(const UpdateWorkspaceParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateWorkspaceParams);

struct CreateTemplateLibraryParams {
  std::string name;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<bool> locked;

  bool operator==(const CreateTemplateLibraryParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateTemplateLibraryParams);

// None keeps the stored value.
struct UpdateTemplateLibraryParams {
  std::string library_id;
  std::optional<std::string> name;
  std::optional<std::string> icon;
  std::optional<std::string> description;

  bool operator==(const UpdateTemplateLibraryParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateTemplateLibraryParams);

struct MoveTemplateToLibraryParams {
  std::string template_id;
  std::string template_type;  // "file_template", "data_table" or "directory_template"
  std::string target_library_id;

  bool operator==(const MoveTemplateToLibraryParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MoveTemplateToLibraryParams);

}  // namespace tallow::mutations
