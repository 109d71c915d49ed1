#pragma once
// The files below paths dropped onto the window, each with its path relative to the dropped item,
// so that an import from paths can place them as the dropped folders hold them. Nothing is read
// or changed; only what lies inside the caller's FileScope is listed.
#include <cstddef>
#include <string>
#include <vector>

#include "base/file_scope.h"
#include "json/codec.h"

namespace tallow::mutations {

struct ExpandedPath {
  std::string abs_path;
  std::string relative_path;  // "/"-separated, starting with the dropped folder's name
  bool operator==(const ExpandedPath&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExpandedPath);

inline constexpr std::size_t kMaxExpandedEntries = 100'000;

// The files below the dropped paths (a dropped file stands for itself). A symbolic link given at
// the top is followed; links below are neither followed nor listed, nor is anything below that
// lies outside `scope`. A path whose metadata cannot be read is reported on the standard error
// stream and left out. Throws Error "路径不在允许的范围内: {path}" for a given path outside
// `scope` (before anything is listed), "展开的路径过多（超过 100000 项）" once the walk has met
// more than `max_entries` entries.
std::vector<ExpandedPath> expand_paths_recursive(const base::FileScope& scope,
                                                 const std::vector<std::string>& paths,
                                                 std::size_t max_entries = kMaxExpandedEntries);

}  // namespace tallow::mutations
