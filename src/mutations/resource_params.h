#pragma once
// Requests that create, change, move, copy and import the nodes of a resource tree (argument
// "params"). Every optional key is none when absent or null, and may be left off in the array
// form, which then goes on to the next element. Values are validated by the commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::mutations {

struct CreateResourceParams {
  std::string workspace_id;  // a workspace or a template library
  std::optional<std::string> parent_id;
  std::string name;
  std::string type;                 // "file" or "folder", checked by the command
  std::optional<std::string> icon;  // decoded, never stored
  std::optional<std::string> mime_type;

  bool operator==(const CreateResourceParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateResourceParams);

// None keeps the stored value; a given list or text (empty included) replaces it.
struct UpdateResourceParams {
  std::string workspace_id;
  std::string resource_id;
  std::optional<std::string> name;
  std::optional<std::string> icon;  // decoded, never stored
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> description;

  bool operator==(const UpdateResourceParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateResourceParams);

struct MoveResourceParams {
  std::string resource_id;
  std::string target_workspace_id;
  std::optional<std::string> target_parent_id;

  bool operator==(const MoveResourceParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MoveResourceParams);

struct DeepCopyResourceParams {
  std::string resource_id;
  std::string target_workspace_id;
  std::optional<std::string> target_parent_id;
  std::optional<std::string> target_name;  // blank after trimming: the source's name

  bool operator==(const DeepCopyResourceParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DeepCopyResourceParams);

// One imported file, its whole content inside the request.
struct ImportFile {
  std::string file_name;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> size;          // as the sender states it; negative values decode
  std::optional<std::string> relative_path;  // components separated by "/" or "\"
  std::vector<std::uint8_t> bytes;           // a JSON array of integers 0..255, one per byte

  bool operator==(const ImportFile&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ImportFile);

struct ImportResourcesParams {
  std::string workspace_id;
  std::optional<std::string> parent_id;
  std::vector<ImportFile> files;

  bool operator==(const ImportResourcesParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ImportResourcesParams);

}  // namespace tallow::mutations
