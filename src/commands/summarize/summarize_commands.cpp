/*
 * Connects the summary commands to the mutation and query layers: fills in defaults for absent
 * arguments, finds the profile folder where one is needed and passes the work on. Functions that
 * need a profile folder pass DbState on unlocked; reading a summary and failing a job take the
 * lock here and pass the connection.
 */
#include "commands/summarize/summarize_commands.h"

#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/summary_store.h"
#include "queries/summary.h"

namespace tallow::commands::summarize {

mutations::PreparedSummaryInput prepare_summary_input(
    app::App& app, db::DbState& db, const std::string& workspace_id,
    const std::string& resource_id, std::optional<bool> force,
    std::optional<std::int64_t> context_window,
    std::optional<std::int64_t> prompt_template_reserve) {
  // An absent `force` counts as false, while the two numbers stay optional, so the callee can tell
  // an absent value from zero.
  return mutations::prepare_summary_input(
      db, db::require_active_profile_dir(app),
      {workspace_id, resource_id, force.value_or(false), context_window, prompt_template_reserve});
}

queries::FileSummaryRecord summarize_file(app::App& app, db::DbState& db,
                                          const std::string& workspace_id,
                                          const std::string& resource_id) {
  return mutations::summarize_file(db, db::require_active_profile_dir(app), workspace_id,
                                   resource_id);
}

queries::FileSummaryRecord finalize_summary_with_llm_output(
    app::App& app, db::DbState& db, const std::string& /*workspace_id*/,
    const std::string& resource_id, const std::string& content_hash,
    const std::optional<std::string>& job_id, const std::string& model,
    const std::string& llm_content, const std::optional<std::string>& summary_kind) {
  // Passes a source for the profile folder, where the two functions above call
  // require_active_profile_dir before handing over.
  return mutations::finalize_summary_with_llm_output(
      db, db::active_profile_dir_source(app),
      {resource_id, content_hash, job_id, model, llm_content, summary_kind});
}

std::optional<queries::FileSummaryRecord> get_file_summary(
    db::DbState& db, const std::string& resource_id,
    const std::optional<std::string>& summary_kind) {
  auto conn = db::lock_db(db);
  return queries::get_latest_file_summary(*conn, resource_id, summary_kind.value_or("file"));
}

void fail_summary_job(db::DbState& db, const std::string& job_id, const std::string& error) {
  // A lock that is already poisoned ends the call here; the catch covers one that becomes poisoned
  // between this check and lock_db.
  if (db.is_poisoned()) return;
  try {
    auto conn = db::lock_db(db);
    mutations::set_ai_job_state(*conn, job_id, mutations::JobOutcome::Failed, error);
  } catch (const Error&) {
    // A poisoned lock skips the update; the reply is null all the same.
  }
}

}  // namespace tallow::commands::summarize
