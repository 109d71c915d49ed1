/*
 * Binds the summary command names to their functions. A registration lists where each parameter
 * comes from, in the function's own parameter order: the app handle, the managed database state,
 * then the call's arguments by name. Preparing or making a summary is asynchronous; storing,
 * reading or failing one is synchronous.
 */
#include "commands/summarize/register.h"

#include "commands/summarize/summarize_commands.h"
#include "db/state.h"

namespace tallow::commands::summarize {

void register_summarize_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  using OptText = std::optional<std::string>;
  using OptInt = std::optional<std::int64_t>;
  // Hashing and converting a stored file run off the command thread, so nothing waits on them.
  r.add_async("prepare_summary_input", &prepare_summary_input, app::app_handle(),
              state<db::DbState>("state"), arg<std::string>("workspaceId"),
              arg<std::string>("resourceId"), arg<std::optional<bool>>("force"),
              arg<OptInt>("contextWindow"), arg<OptInt>("promptTemplateReserve"));
  r.add_async("summarize_file", &summarize_file, app::app_handle(), state<db::DbState>("state"),
              arg<std::string>("workspaceId"), arg<std::string>("resourceId"));
  // Several neighbouring arguments here are plain strings, so swapping two of them would still
  // compile and hand the function the wrong values; keep this order equal to the parameter list.
  r.add_sync("finalize_summary_with_llm_output", &finalize_summary_with_llm_output,
             app::app_handle(), state<db::DbState>("state"), arg<std::string>("workspaceId"),
             arg<std::string>("resourceId"), arg<std::string>("contentHash"),
             arg<OptText>("jobId"), arg<std::string>("model"), arg<std::string>("llmContent"),
             arg<OptText>("summaryKind"));
  r.add_sync("get_file_summary", &get_file_summary, state<db::DbState>("state"),
             arg<std::string>("resourceId"), arg<OptText>("summaryKind"));
  r.add_sync("fail_summary_job", &fail_summary_job, state<db::DbState>("state"),
             arg<std::string>("jobId"), arg<std::string>("error"));
}

}  // namespace tallow::commands::summarize
