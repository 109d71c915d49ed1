#pragma once
// The statistics of the catalogue: the optional narrowing of `aggregate_resource_stats` and its
// reply.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::queries {

// Optional argument "filter" of `aggregate_resource_stats`: absent or null is no filter. The
// command treats an empty string like none. The array form needs all six elements.
struct ResourceStatsFilter {
  std::optional<std::string> kind;
  std::optional<std::string> lifecycle;
  std::optional<std::string> extension;
  std::optional<std::string> path_prefix;
  std::optional<std::string> since;
  std::optional<std::string> until;

  bool operator==(const ResourceStatsFilter&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceStatsFilter);

struct ResourceStatsGroup {
  std::string key;
  std::int64_t count = 0;
  std::int64_t total_size = 0;

  bool operator==(const ResourceStatsGroup&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceStatsGroup);

struct ResourceStatsReply {
  std::int64_t total = 0;
  std::int64_t total_size = 0;
  std::vector<ResourceStatsGroup> groups;
  std::string group_by;

  bool operator==(const ResourceStatsReply&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceStatsReply);

}  // namespace tallow::queries
