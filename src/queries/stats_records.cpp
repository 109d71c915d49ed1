/*
 * Binds the statistics filter, group and reply to camelCase JSON keys, so `total_size` travels as
 * "totalSize". The reply holds its groups as a vector of records, so encoding a reply also runs
 * the group's binding.
 */
#include "queries/stats_records.h"

namespace tallow::queries {

// All six members are bound with `optional`: for {"kind":"folder"} the other five stay nullopt.
// The key strings are what callers send, so renaming one breaks them, while renaming a C++ member
// does not.
TALLOW_JSON_DEFINE_RECORD(ResourceStatsFilter, "ResourceStatsFilter",
                          optional("kind", &ResourceStatsFilter::kind),
                          optional("lifecycle", &ResourceStatsFilter::lifecycle),
                          optional("extension", &ResourceStatsFilter::extension),
                          optional("pathPrefix", &ResourceStatsFilter::path_prefix),
                          optional("since", &ResourceStatsFilter::since),
                          optional("until", &ResourceStatsFilter::until))

TALLOW_JSON_DEFINE_RECORD(ResourceStatsGroup, "ResourceStatsGroup",
                          field("key", &ResourceStatsGroup::key),
                          field("count", &ResourceStatsGroup::count),
                          field("totalSize", &ResourceStatsGroup::total_size))

TALLOW_JSON_DEFINE_RECORD(ResourceStatsReply, "ResourceStatsReply",
                          field("total", &ResourceStatsReply::total),
                          field("totalSize", &ResourceStatsReply::total_size),
                          field("groups", &ResourceStatsReply::groups),
                          field("groupBy", &ResourceStatsReply::group_by))

}  // namespace tallow::queries
