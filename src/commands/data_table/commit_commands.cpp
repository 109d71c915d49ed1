/*
 * Puts the confirmation request, field mapping and extraction commit commands into the registry,
 * tying each name directly to a data_table function with no wrapper between. After the function
 * pointer come the sources of its parameters, in parameter order: the app where the function takes
 * it, then the database state, then the request arguments. No data_table function is called here;
 * only pointers to them are handed over.
 */
#include "commands/data_table/commit_commands.h"

#include "app/app.h"
#include "data_table/confirmation_requests.h"
#include "data_table/extraction_commit.h"
#include "data_table/field_mappings.h"
#include "db/state.h"

namespace tallow::commands::data_table {

namespace dt = tallow::data_table;

void register_commit_commands(app::CommandRegistry& r) {
  using app::app_handle;
  using app::arg;
  using app::state;
  using Text = std::string;
  // Builds a new source on each call, so each registration below gets its own while the state's
  // name and type are written once.
  const auto db = [] { return state<db::DbState>("state"); };

  r.add_async("create_data_table_confirmation_request",
              &dt::create_data_table_confirmation_request, db(),
              arg<dt::CreateConfirmationRequestParams>("params"));
  r.add_async("get_data_table_confirmation_request", &dt::get_data_table_confirmation_request,
              db(), arg<Text>("id"));
  r.add_async("save_data_table_confirmation_draft", &dt::save_data_table_confirmation_draft, db(),
              arg<dt::SaveConfirmationDraftParams>("params"));
  // Both arguments are plain strings, so their types cannot reveal a swap: id has to stay ahead of
  // attemptId.
  r.add_async("cancel_data_table_confirmation", &dt::cancel_data_table_confirmation, db(),
              arg<Text>("id"), arg<Text>("attemptId"));
  r.add_async("list_data_table_confirmation_requests",
              &dt::list_data_table_confirmation_requests, db(),
              arg<dt::ListConfirmationRequestsParams>("params"));
  r.add_async("reconcile_data_table_confirmation_state",
              &dt::reconcile_data_table_confirmation_state, db(),
              arg<dt::ReconcileConfirmationStateParams>("params"));

  r.add_async("list_data_table_field_mappings", &dt::list_data_table_field_mappings, db(),
              arg<dt::ListFieldMappingsParams>("params"));
  r.add_async("upsert_data_table_field_mapping", &dt::upsert_data_table_field_mapping, db(),
              arg<dt::UpsertFieldMappingParams>("params"));
  // This id is a 64-bit integer, not text like the confirmation ids above.
  r.add_async("touch_data_table_field_mapping", &dt::touch_data_table_field_mapping, db(),
              arg<std::int64_t>("id"));

  // The three commit functions take the app ahead of the database state, so app_handle() comes
  // first.
  r.add_async("commit_data_table_extraction_batch", &dt::commit_data_table_extraction_batch,
              app_handle(), db(), arg<dt::CommitExtractionBatchParams>("params"));
  r.add_async("commit_data_table_extraction_strategies",
              &dt::commit_data_table_extraction_strategies, app_handle(), db(),
              arg<dt::CommitStrategyConfirmationParams>("params"));
  r.add_async("recover_data_table_extraction_commits",
              &dt::recover_data_table_extraction_commits, app_handle(), db(),
              arg<dt::RecoverExtractionCommitsParams>("params"));
}

}  // namespace tallow::commands::data_table
