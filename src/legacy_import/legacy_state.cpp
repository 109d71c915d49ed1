/*
 * Turns the text of the old state file into workspaces held in memory, with the two tables below
 * telling the codec which JSON key fills which member.
 */
#include "legacy_import/legacy_state.h"

namespace tallow::legacy_import {

// The last entry refers back to this same record, so one table covers a tree of any shape. A
// member without an entry would keep its default, because its key would count as unknown and be
// ignored.
TALLOW_JSON_DEFINE_RECORD(
    LegacyNode, "LegacyNode", field("id", &LegacyNode::id), field("name", &LegacyNode::name),
    field("type", &LegacyNode::type), field("icon", &LegacyNode::icon),
    field("resourceKind", &LegacyNode::resource_kind), field("mimeType", &LegacyNode::mime_type),
    field("extension", &LegacyNode::extension), field("rawSizeBytes", &LegacyNode::raw_size_bytes),
    field("relPath", &LegacyNode::rel_path), field("storagePath", &LegacyNode::storage_path),
    field("updatedAt", &LegacyNode::updated_at), field("aiState", &LegacyNode::ai_state),
    field("securityState", &LegacyNode::security_state),
    field("sensitivity", &LegacyNode::sensitivity), field("tags", &LegacyNode::tags),
    field("sha256", &LegacyNode::sha256), field("children", &LegacyNode::children))

TALLOW_JSON_DEFINE_RECORD(LegacyWorkspace, "LegacyWorkspace", field("id", &LegacyWorkspace::id),
                          field("name", &LegacyWorkspace::name),
                          field("type", &LegacyWorkspace::type),
                          field("icon", &LegacyWorkspace::icon),
                          field("description", &LegacyWorkspace::description),
                          field("section", &LegacyWorkspace::section),
                          field("star", &LegacyWorkspace::star),
                          defaulted("children", &LegacyWorkspace::children))

std::vector<LegacyWorkspace> parse_legacy_state(std::string_view text) {
  // The top level has to be an array: "[]" gives an empty vector, a lone workspace object is an
  // error. Ids and paths come back unchecked.
  return json::from_text<std::vector<LegacyWorkspace>>(text);
}

}  // namespace tallow::legacy_import
