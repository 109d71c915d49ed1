/*
 * Registers the commands around extraction: runs and their cache, file hashes and recognition
 * results, the profile, strategy comments and the history queries. Each command name is tied to a
 * data_table function, followed by one source per parameter in the function's own order, so a
 * changed signature there has to be matched here. The history queries go in through add_sync, the
 * commands before them through add_async.
 */
#include "commands/data_table/extraction_commands.h"

#include "app/app.h"
#include "data_table/extraction_history.h"
#include "data_table/extraction_profile.h"
#include "data_table/extraction_runs.h"
#include "data_table/field_strategy_comments.h"
#include "data_table/recognition.h"
#include "db/state.h"

namespace tallow::commands::data_table {

namespace dt = tallow::data_table;

void register_extraction_commands(app::CommandRegistry& r) {
  using app::app_handle;
  using app::arg;
  using app::state;
  using Text = std::string;
  // A fresh source of the database state for each registration; functions that also need the app
  // get app_handle() ahead of it.
  const auto db = [] { return state<db::DbState>("state"); };

  r.add_async("create_data_table_extraction_run", &dt::create_data_table_extraction_run, db(),
              arg<dt::CreateExtractionRunParams>("params"));
  r.add_async("update_data_table_extraction_run", &dt::update_data_table_extraction_run, db(),
              arg<dt::UpdateExtractionRunParams>("params"));
  r.add_async("invalidate_data_table_extraction_runs", &dt::invalidate_data_table_extraction_runs,
              db(), arg<dt::InvalidateExtractionRunsParams>("params"));
  r.add_async("list_data_table_extraction_runs", &dt::list_data_table_extraction_runs, db(),
              arg<dt::ListExtractionRunsParams>("params"));
  // The cache key is itself the request record, so a change to ExtractionRunCacheKey can change
  // this command's request too.
  r.add_async("lookup_data_table_extraction_cache", &dt::lookup_data_table_extraction_cache, db(),
              arg<dt::ExtractionRunCacheKey>("params"));
  r.add_async("get_data_table_extraction_run", &dt::get_data_table_extraction_run, db(),
              arg<Text>("id"));
  r.add_async("delete_data_table_extraction_run", &dt::delete_data_table_extraction_run, db(),
              arg<Text>("id"));

  r.add_async("compute_file_hash", &dt::compute_file_hash, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"));
  r.add_async("get_recognition_result", &dt::get_recognition_result, db(),
              arg<Text>("resourceId"));
  r.add_async("upsert_recognition_result", &dt::upsert_recognition_result, db(),
              arg<dt::UpsertRecognitionParams>("params"));
  // Three text ids that only position and key tell apart; the table id comes last and is the one
  // that may be empty.
  r.add_async("check_extraction_status", &dt::check_extraction_status, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("fileResourceId"),
              arg<std::optional<Text>>("dataTableResourceId"));

  r.add_async("get_data_table_extraction_profile", &dt::get_data_table_extraction_profile, db(),
              arg<Text>("dataTableResourceId"));
  r.add_async("update_data_table_extraction_profile", &dt::update_data_table_extraction_profile,
              app_handle(), db(), arg<dt::UpdateExtractionProfileParams>("params"));
  r.add_async("refresh_data_table_field_strategy_comments",
              &dt::refresh_data_table_field_strategy_comments, app_handle(), db(),
              arg<dt::RefreshFieldStrategyCommentsParams>("params"));

  // For these three, command and function names differ: the list and get commands run functions
  // that start with query_, so a search for the command name does not lead to the function.
  r.add_sync("list_data_table_extraction_result_versions", &dt::query_extraction_result_versions,
             db(), arg<dt::ListExtractionResultVersionsParams>("params"));
  r.add_sync("list_data_table_stable_row_identities", &dt::query_stable_row_identities, db(),
             arg<dt::ListStableRowIdentitiesParams>("params"));
  r.add_sync("get_data_table_extraction_commit_by_scope", &dt::query_extraction_commit_by_scope,
             db(), arg<dt::GetExtractionCommitByScopeParams>("params"));
}

}  // namespace tallow::commands::data_table
