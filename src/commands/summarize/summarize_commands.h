#pragma once
// The summary commands: the model's input for a stored file, the model's reply stored as a new
// version, a placeholder summary without a model, the newest version, and a failed model call.
#include <cstdint>
#include <optional>
#include <string>

#include "mutations/summaries.h"
#include "queries/summary_records.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::commands::summarize {

// Needs the active profile (its error text first); then the texts of
// mutations::prepare_summary_input.
mutations::PreparedSummaryInput prepare_summary_input(
    app::App& app, db::DbState& db, const std::string& workspace_id,
    const std::string& resource_id, std::optional<bool> force,
    std::optional<std::int64_t> context_window,
    std::optional<std::int64_t> prompt_template_reserve);

// Needs the active profile; then the texts of mutations::summarize_file.
queries::FileSummaryRecord summarize_file(app::App& app, db::DbState& db,
                                          const std::string& workspace_id,
                                          const std::string& resource_id);

// `workspace_id` is accepted and not used. Throws the texts of
// mutations::finalize_summary_with_llm_output.
queries::FileSummaryRecord finalize_summary_with_llm_output(
    app::App& app, db::DbState& db, const std::string& workspace_id, const std::string& resource_id,
    const std::string& content_hash, const std::optional<std::string>& job_id,
    const std::string& model, const std::string& llm_content,
    const std::optional<std::string>& summary_kind);

// The newest version of that kind (none: "file"), or null. Throws Error "db lock poisoned: {}".
std::optional<queries::FileSummaryRecord> get_file_summary(
    db::DbState& db, const std::string& resource_id,
    const std::optional<std::string>& summary_kind);

// Marks the job failed with `error`; answers null always (a poisoned lock skips the update).
void fail_summary_job(db::DbState& db, const std::string& job_id, const std::string& error);

}  // namespace tallow::commands::summarize
