#pragma once
// Reply records of the folder overview and of the placement history.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::queries {

// One resource as the folder overview shows it.
struct OverviewNode {
  std::string id;
  std::string name;
  std::string kind;  // "file" or "folder"
  std::string rel_path;
  std::optional<std::string> description;  // left out when none or empty
  std::optional<std::string> summary;      // the current file summary; left out when none or empty
  std::string lifecycle;
  std::optional<std::int64_t> size_bytes;  // left out when none
  std::string updated_at;

  bool operator==(const OverviewNode&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(OverviewNode);

// Reply of `query_folder_overview`.
struct FolderOverview {
  std::optional<OverviewNode> self_node;  // left out for the root and for a path naming nothing
  std::vector<OverviewNode> children;
  std::int64_t children_total = 0;
  bool truncated = false;

  bool operator==(const FolderOverview&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FolderOverview);

// One entry of the placement history, as `list_placement_corrections` answers it.
struct PlacementCorrection {
  std::string from_path;
  std::string to_path;
  std::string moved_at;
  std::string moved_by;
  std::optional<std::string> reason;  // left out when none
  std::string kind;                   // the moved resource's kind

  bool operator==(const PlacementCorrection&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PlacementCorrection);

}  // namespace tallow::queries
