/*
 * Connects the queue commands to the functions of auto_extraction/ by unpacking each request
 * record into the arguments of one call. No lock, check or default is applied at this level: empty
 * optionals and out-of-range numbers go on exactly as decoded. A worker's path runs from claim
 * through renewals, updates and usage records to release, and it passes the same worker id at each
 * step.
 */
#include "commands/data_table/auto_tasks.h"

#include "app/app.h"
#include "auto_extraction/discovery.h"
#include "auto_extraction/enqueue_outbox.h"

namespace tallow::commands::data_table {

std::optional<ae::AutoExtractionTask> get_data_table_auto_extraction_task(db::DbState& db,
                                                                          const std::string& id) {
  return ae::get_auto_extraction_task(db, id);
}

std::vector<ae::AutoExtractionTask> list_data_table_auto_extraction_tasks(
    db::DbState& db, const ListAutoExtractionTasksParams& params) {
  return ae::list_auto_extraction_tasks(db, params.data_table_resource_id, params.status,
                                        params.limit);
}

// Takes the task id alone, so unlike renewal, update or release it does not say which worker is
// asking.
bool cancel_data_table_auto_extraction_task(db::DbState& db, const std::string& id) {
  return ae::cancel_auto_extraction_task(db, id);
}

std::uint64_t enqueue_data_table_auto_extraction_tasks(
    db::DbState& db, const EnqueueAutoExtractionTasksParams& params) {
  return ae::enqueue_auto_extraction_tasks_for_roots(db, params.workspace_id,
                                                     params.root_resource_ids);
}

// A lease_seconds of 10 is passed on as 10; raising it to the minimum of 30 is left to the called
// function.
std::optional<ae::AutoExtractionTask> claim_next_data_table_auto_extraction_task(
    db::DbState& db, const ClaimNextAutoExtractionTaskParams& params) {
  return ae::claim_next_auto_extraction_task(db, params.worker_id, params.workspace_id,
                                             params.lease_seconds);
}

bool renew_data_table_auto_extraction_task_lease(db::DbState& db,
                                                 const RenewAutoExtractionTaskLeaseParams& params) {
  return ae::renew_auto_extraction_task_lease(db, params.id, params.worker_id,
                                              params.lease_seconds);
}

bool release_data_table_auto_extraction_task_lease(
    db::DbState& db, const ReleaseAutoExtractionTaskLeaseParams& params) {
  return ae::release_auto_extraction_task_lease(db, params.id, params.worker_id, params.reason);
}

ae::AutoExtractionTask update_data_table_auto_extraction_task(
    db::DbState& db, const UpdateAutoExtractionTaskParams& p) {
  // The braces fill the update by position. Status and stage have the same type, as do the error
  // code and message, so swapping either pair would still compile and store the values in the
  // wrong places.
  return ae::apply_auto_extraction_task_update(
      db, p.id, p.worker_id,
      {p.status, p.stage, p.progress, p.error_code, p.error_message, p.retryable});
}

std::int64_t recover_stale_data_table_auto_extraction_tasks(db::DbState& db) {
  return ae::recover_stale_auto_extraction_tasks(db);
}

bool requeue_data_table_auto_extraction_task(db::DbState& db,
                                             const RequeueAutoExtractionTaskParams& params) {
  return ae::requeue_auto_extraction_task_with_token(db, params.task_id);
}

void record_data_table_auto_extraction_task_usage(
    db::DbState& db, const RecordAutoExtractionTaskUsageParams& p) {
  // The ae:: prefix matters because this function has the same name. Unqualified, the call would
  // find this function again, the braces would build another request record, and it would recurse
  // without end.
  ae::record_data_table_auto_extraction_task_usage(
      db, {p.task_id, p.attempt_count, p.phase, p.provider_id, p.model_id, p.prompt_tokens,
           p.completion_tokens, p.request_id, p.billing_json, p.worker_id});
}

ae::AutoExtractionTaskSummary get_data_table_auto_extraction_task_summary(
    db::DbState& db, const std::string& data_table_id) {
  return ae::count_auto_extraction_tasks_by_status(db, data_table_id);
}

ae::DataTableStrategyReadiness get_data_table_strategy_readiness(
    db::DbState& db, const std::string& data_table_id) {
  // Here too the prefix selects the other function of the same name and signature; without it the
  // call would recurse.
  return ae::get_data_table_strategy_readiness(db, data_table_id);
}

std::vector<ae::ReextractRecommendation> list_data_table_auto_extraction_recommendations(
    db::DbState& db, const std::string& data_table_id) {
  return ae::list_reextract_recommendations(db, data_table_id);
}

// The only command here that also needs the App, which it hands to the collector together with the
// database.
std::int64_t recover_data_table_auto_extraction_enqueue_outbox(app::App& app, db::DbState& db) {
  return ae::collect_due_auto_extraction_outbox_events(app, db);
}

}  // namespace tallow::commands::data_table
