/*
 * Declares the functions behind the queue commands, each taking the database state and either a
 * request record or a plain id. The claim hands out a task, and the worker then quotes that task's
 * id with its own worker id to renew, update, record usage and release. Results are those of the
 * called functions, passed back without reinterpretation.
 */
#pragma once
// The auto-extraction queue commands: the worker's claim, renewal, updates and release, the
// listing, cancelling, recovery, requeue, usage and summary, strategy readiness and advice, and
// the enqueue outbox's recovery. Each decodes its request and calls one function of
// auto_extraction/, whose error texts it answers unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auto_extraction/readiness.h"
#include "auto_extraction/task_queue.h"
#include "commands/data_table/auto_extraction_records.h"
#include "db/state.h"

namespace tallow::app {
// A forward declaration is enough, since App is only taken by reference in this header.
class App;
}

namespace tallow::commands::data_table {

namespace ae = tallow::auto_extraction;

std::optional<ae::AutoExtractionTask> get_data_table_auto_extraction_task(db::DbState& db,
                                                                          const std::string& id);
std::vector<ae::AutoExtractionTask> list_data_table_auto_extraction_tasks(
    db::DbState& db, const ListAutoExtractionTasksParams& params);
bool cancel_data_table_auto_extraction_task(db::DbState& db, const std::string& id);
std::uint64_t enqueue_data_table_auto_extraction_tasks(
    db::DbState& db, const EnqueueAutoExtractionTasksParams& params);
// An empty result means that no task was claimed, so the caller must test it before using the
// task.
std::optional<ae::AutoExtractionTask> claim_next_data_table_auto_extraction_task(
    db::DbState& db, const ClaimNextAutoExtractionTaskParams& params);
// The bool carries the outcome, so callers should check it as well as handle exceptions.
bool renew_data_table_auto_extraction_task_lease(db::DbState& db,
                                                 const RenewAutoExtractionTaskLeaseParams& params);
bool release_data_table_auto_extraction_task_lease(
    db::DbState& db, const ReleaseAutoExtractionTaskLeaseParams& params);
// Answers the task itself rather than a bool, so the worker need not fetch it again after an
// update.
ae::AutoExtractionTask update_data_table_auto_extraction_task(
    db::DbState& db, const UpdateAutoExtractionTaskParams& params);
std::int64_t recover_stale_data_table_auto_extraction_tasks(db::DbState& db);
bool requeue_data_table_auto_extraction_task(db::DbState& db,
                                             const RequeueAutoExtractionTaskParams& params);
// Has no result, so a failure can reach the caller only as an exception.
void record_data_table_auto_extraction_task_usage(
    db::DbState& db, const RecordAutoExtractionTaskUsageParams& params);
ae::AutoExtractionTaskSummary get_data_table_auto_extraction_task_summary(
    db::DbState& db, const std::string& data_table_id);
ae::DataTableStrategyReadiness get_data_table_strategy_readiness(db::DbState& db,
                                                                 const std::string& data_table_id);
std::vector<ae::ReextractRecommendation> list_data_table_auto_extraction_recommendations(
    db::DbState& db, const std::string& data_table_id);
std::int64_t recover_data_table_auto_extraction_enqueue_outbox(app::App& app, db::DbState& db);

}  // namespace tallow::commands::data_table
