/*
 * Logs tool calls and reads statistics back from them, each under the DbState lock. The functions
 * differ from their siblings in how they take that lock: they pass an empty prefix, which changes
 * the text of a poison error. Defaults for optional numbers are applied here, so the metadata
 * library receives plain values.
 */
#include "commands/metadata/tool_usage_commands.h"

#include "db/state.h"
#include "metadata/tool_usage.h"

namespace tallow::commands::metadata {

namespace md = tallow::metadata;

namespace {
// These commands answer the poison error's own text, with no prefix.
constexpr std::string_view kBarePoison = "";
}  // namespace

void tool_usage_log(db::DbState& db, const md::ToolCallEvent& event) {
  auto conn = db::lock_db(db, kBarePoison);
  md::log_tool_call_event(*conn, event);
}

std::vector<md::ToolRecommendation> tool_usage_recommend(
    db::DbState& db, const std::optional<std::string>& scene,
    const std::optional<std::string>& resource_kind, const std::optional<std::string>& file_format,
    std::optional<std::int64_t> min_samples, std::optional<std::int64_t> limit) {
  auto conn = db::lock_db(db, kBarePoison);
  // Only an absent number gets its default: no min_samples with a limit of 20 passes 3 and 20,
  // while an explicit 0 is passed on as 0.
  return md::recommend_tools_by_success_rate(*conn, {scene, resource_kind, file_format},
                                             min_samples.value_or(3), limit.value_or(10));
}

std::vector<md::ToolSequence> tool_usage_sequences(
    db::DbState& db, const std::optional<std::string>& scene,
    const std::optional<std::string>& resource_kind, const std::optional<std::string>& file_format,
    std::optional<std::int64_t> limit) {
  auto conn = db::lock_db(db, kBarePoison);
  // The braces fill the filter by position, in the same order as in tool_usage_recommend.
  return md::query_tool_success_sequences(*conn, {scene, resource_kind, file_format},
                                          limit.value_or(5));
}

md::ToolUsagePruneResult tool_usage_prune(db::DbState& db) {
  auto conn = db::lock_db(db, kBarePoison);
  return md::prune_stale_tools(*conn);
}

}  // namespace tallow::commands::metadata
