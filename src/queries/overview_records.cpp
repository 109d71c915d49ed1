/*
 * Maps the overview and placement history records to their JSON keys, and decides for each value
 * that may be none whether its key is dropped. Here all such values use skip_if_none, so readers
 * must expect a missing key and not a null.
 */
#include "queries/overview_records.h"

namespace tallow::queries {

// Skipping tests for none, not for empty text; an empty description or summary disappears because
// read_overview_node has already turned it into none. A node built elsewhere must do the same to
// keep that rule.
TALLOW_JSON_DEFINE_RECORD(OverviewNode, "OverviewNode", field("id", &OverviewNode::id),
                          field("name", &OverviewNode::name), field("kind", &OverviewNode::kind),
                          field("relPath", &OverviewNode::rel_path),
                          optional("description", &OverviewNode::description).skip_if_none(),
                          optional("summary", &OverviewNode::summary).skip_if_none(),
                          field("lifecycle", &OverviewNode::lifecycle),
                          optional("sizeBytes", &OverviewNode::size_bytes).skip_if_none(),
                          field("updatedAt", &OverviewNode::updated_at))

TALLOW_JSON_DEFINE_RECORD(FolderOverview, "FolderOverview",
                          optional("selfNode", &FolderOverview::self_node).skip_if_none(),
                          field("children", &FolderOverview::children),
                          field("childrenTotal", &FolderOverview::children_total),
                          field("truncated", &FolderOverview::truncated))

TALLOW_JSON_DEFINE_RECORD(PlacementCorrection, "PlacementCorrection",
                          field("fromPath", &PlacementCorrection::from_path),
                          field("toPath", &PlacementCorrection::to_path),
                          field("movedAt", &PlacementCorrection::moved_at),
                          field("movedBy", &PlacementCorrection::moved_by),
                          optional("reason", &PlacementCorrection::reason).skip_if_none(),
                          field("kind", &PlacementCorrection::kind))

}  // namespace tallow::queries
