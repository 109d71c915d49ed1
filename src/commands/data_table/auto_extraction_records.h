#pragma once
// Requests of the auto-extraction task queue, which the interface works as its only worker
// (argument "params"). The decoders fill in no defaults and check types only; the defaults,
// clamps and refusals noted below are the commands'. Array form: the required keys lead, and the
// optional ones may be left off the end.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::commands::data_table {

struct EnqueueAutoExtractionTasksParams {
  std::string workspace_id;
  std::vector<std::string> root_resource_ids;

  bool operator==(const EnqueueAutoExtractionTasksParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(EnqueueAutoExtractionTasksParams);

struct ClaimNextAutoExtractionTaskParams {
  std::string worker_id;
  std::optional<std::string> workspace_id;
  std::optional<std::int64_t> lease_seconds;  // none: 300; clamped to 30..3600

  bool operator==(const ClaimNextAutoExtractionTaskParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ClaimNextAutoExtractionTaskParams);

struct RenewAutoExtractionTaskLeaseParams {
  std::string id;  // the key is `id`, not `taskId`
  std::string worker_id;
  std::optional<std::int64_t> lease_seconds;  // none: 180; clamped to 30..3600

  bool operator==(const RenewAutoExtractionTaskLeaseParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(RenewAutoExtractionTaskLeaseParams);

struct ReleaseAutoExtractionTaskLeaseParams {
  std::string id;
  std::string worker_id;
  std::optional<std::string> reason;  // none: "worker_released"

  bool operator==(const ReleaseAutoExtractionTaskLeaseParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ReleaseAutoExtractionTaskLeaseParams);

struct UpdateAutoExtractionTaskParams {
  std::string id;
  std::string worker_id;
  std::optional<std::string> status;     // none: "running"
  std::optional<std::string> stage;      // none: the status text
  std::optional<std::int64_t> progress;  // clamped to 0..100
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<bool> retryable;  // none: true

  bool operator==(const UpdateAutoExtractionTaskParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateAutoExtractionTaskParams);

// Its array form expects "struct RequeueAutoExtractionTaskParams with 1 element".
struct RequeueAutoExtractionTaskParams {
  std::string task_id;

  bool operator==(const RequeueAutoExtractionTaskParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(RequeueAutoExtractionTaskParams);

// One model call made for a task.
struct RecordAutoExtractionTaskUsageParams {
  std::string task_id;
  std::int64_t attempt_count = 0;
  std::string phase;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  std::optional<std::string> request_id;
  std::optional<std::string> billing_json;  // JSON text inside a string, stored unparsed
  std::string worker_id;                    // must hold the task's lease

  bool operator==(const RecordAutoExtractionTaskUsageParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(RecordAutoExtractionTaskUsageParams);

struct ListAutoExtractionTasksParams {
  std::string data_table_resource_id;
  std::optional<std::string> status;
  std::optional<std::int64_t> limit;  // none: 50; clamped to 1..200

  bool operator==(const ListAutoExtractionTasksParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ListAutoExtractionTasksParams);

}  // namespace tallow::commands::data_table
