/*
 * Ties the metadata, memory and tool statistics command names to their functions, all of them as
 * sync commands that share the one DbState. The entries after each function name where its
 * parameters come from, in parameter order: state for shared objects, arg for values sent by the
 * caller. A command that needs more than the database, such as the export, lists that source in
 * the same way.
 */
#include "commands/metadata/register.h"

#include "commands/metadata/memory_commands.h"
#include "commands/metadata/metadata_commands.h"
#include "commands/metadata/tool_usage_commands.h"
#include "db/state.h"

namespace tallow::commands::metadata {

void register_metadata_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  using OptText = std::optional<std::string>;
  using OptInt = std::optional<std::int64_t>;
  r.add_sync("get_resource_metadata", &get_resource_metadata, state<db::DbState>("state"),
             arg<std::string>("workspaceId"), arg<std::string>("resourceId"),
             arg<std::optional<std::vector<std::string>>>("includeMetadataKinds"));
  r.add_sync("find_similar_resources", &find_similar_resources, state<db::DbState>("state"),
             arg<tallow::metadata::FindSimilarRequest>("request"));
  r.add_sync("memory_recall", &memory_recall, state<db::DbState>("state"),
             arg<tallow::metadata::MemoryRecallRequest>("request"));
  r.add_sync("memory_forget", &memory_forget, state<db::DbState>("state"),
             arg<tallow::metadata::MemoryForgetRequest>("request"));
  // The app handle comes first because memory_export takes App before DbState; it needs the app to
  // find the active profile's folder.
  r.add_sync("memory_export", &memory_export, app::app_handle(), state<db::DbState>("state"),
             arg<tallow::metadata::MemoryExportRequest>("request"));
  r.add_sync("tool_usage_log", &tool_usage_log, state<db::DbState>("state"),
             arg<tallow::metadata::ToolCallEvent>("event"));
  // An empty minSamples or limit is filled in by the command and not here. The three text filters
  // share a type, so only their order keeps them apart.
  r.add_sync("tool_usage_recommend", &tool_usage_recommend, state<db::DbState>("state"),
             arg<OptText>("scene"), arg<OptText>("resourceKind"), arg<OptText>("fileFormat"),
             arg<OptInt>("minSamples"), arg<OptInt>("limit"));
  r.add_sync("tool_usage_sequences", &tool_usage_sequences, state<db::DbState>("state"),
             arg<OptText>("scene"), arg<OptText>("resourceKind"), arg<OptText>("fileFormat"),
             arg<OptInt>("limit"));
  r.add_sync("tool_usage_prune", &tool_usage_prune, state<db::DbState>("state"));
}

}  // namespace tallow::commands::metadata
