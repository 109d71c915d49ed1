#pragma once
// The tool-call statistics commands. They act on whatever database DbState holds (no profile
// needed). A poisoned lock answers its bare text "poisoned lock: another task failed inside".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata/tool_usage_records.h"

namespace tallow::db {
class DbState;
}

namespace tallow::commands::metadata {

// Answers null; a failed insert is dropped.
void tool_usage_log(db::DbState& db, const tallow::metadata::ToolCallEvent& event);

// minSamples none: 3; limit none: 10. Throws Error with the database error's text.
std::vector<tallow::metadata::ToolRecommendation> tool_usage_recommend(
    db::DbState& db, const std::optional<std::string>& scene,
    const std::optional<std::string>& resource_kind, const std::optional<std::string>& file_format,
    std::optional<std::int64_t> min_samples, std::optional<std::int64_t> limit);

// limit none: 5. Throws Error with the database error's text.
std::vector<tallow::metadata::ToolSequence> tool_usage_sequences(
    db::DbState& db, const std::optional<std::string>& scene,
    const std::optional<std::string>& resource_kind, const std::optional<std::string>& file_format,
    std::optional<std::int64_t> limit);

// Throws Error with the database error's text; deletions made before it stay.
tallow::metadata::ToolUsagePruneResult tool_usage_prune(db::DbState& db);

}  // namespace tallow::commands::metadata
