// The task queue's rules, case by case: claim order and leases, the worker's updates and
// releases, cancelling, stale recovery against commit journals, manual requeue, usage and the
// summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auto_extraction/discovery.h"
#include "auto_extraction/readiness.h"
#include "auto_extraction/task_queue.h"
#include "data_table/confirmation_requests.h"
#include "data_table/extraction_runs.h"
#include "json/codec.h"
#include "queue_fixture.h"

namespace tallow::auto_extraction {
namespace {

using ::testing::HasSubstr;

// Adds helpers that queue files in a known order and claim them. Since claims take the oldest due
// task first, a test can tell which file the next claim returns.
struct TaskQueueTest : QueueFixture {
  // Queues a task for each new file in 'dir', 1 ms apart.
  std::vector<std::string> queue_files(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      // The number runs on across calls, so tests that queue one file per case get a new name each
      // time.
      const std::string id = fmt::format("f{:03}", next_file_++);
      add_resource(id, "file", "dir");
      // The root is the file itself, so earlier files are not looked at again.
      enqueue_auto_extraction_tasks_for_roots(db, "ws", {id});
      ids.push_back(task_of(id));
      // Gives each task its own creation time, which fixes the claim order. After the call now_ms
      // is 1 ms past the last creation.
      advance(1);
    }
    return ids;
  }
  // Meant for a file with a single task; once a strategy change has added a second, the query
  // matches more than one row.
  std::string task_of(std::string_view file) {
    return text(fmt::format(
        "SELECT id FROM data_table_auto_extraction_tasks WHERE source_file_resource_id = '{}'",
        file));
  }
  AutoExtractionTask claim(std::string_view worker = "w1",
                           std::optional<std::int64_t> lease = std::nullopt) {
    auto task = claim_next_auto_extraction_task(db, worker, std::nullopt, lease);
    EXPECT_TRUE(task);
    // A failed claim is reported above, and the empty task lets the test go on without reading an
    // empty optional.
    return task.value_or(AutoExtractionTask{});
  }
  // Returns a fixed text when nothing was thrown, so a missing error shows up as a failed
  // comparison. Exceptions of other types pass through.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.text();
    }
    return "no error";
  }
  int next_file_ = 0;
};

TEST_F(TaskQueueTest, ATaskIsWrittenWithAll24KeysInOrder) {
  const std::string id = queue_files(1)[0];
  const std::string json = json::to_text(*get_auto_extraction_task(db, id));
  // The times are the start of the clock, as the task was created before queue_files moved it. The
  // hash is null because the file has no recognition result.
  EXPECT_EQ(json,
            fmt::format(R"({{"id":"{}","workspaceId":"ws","bindingId":"b1",)"
                        R"("dataTableResourceId":"tbl","sourceFileResourceId":"f000",)"
                        R"("sourceFileName":"f000","sourceFileHash":null,)"
                        R"("manualReextractToken":null,"strategyRevision":"{}",)"
                        R"("strategyMode":"generic","status":"queued","stage":"queued",)"
                        R"("progress":0,"attemptCount":0,"maxAttempts":3,"leaseOwner":null,)"
                        R"("leaseExpiresAt":null,"errorCode":null,"errorMessage":null,)"
                        R"("createdAt":"2026-01-01T00:00:00+00:00",)"
                        R"("updatedAt":"2026-01-01T00:00:00+00:00","startedAt":null,)"
                        R"("finishedAt":null,"nextAttemptAt":null}})",
                        id, text("SELECT strategy_revision FROM data_table_auto_extraction_tasks")));
  EXPECT_FALSE(get_auto_extraction_task(db, "nope"));
  // Moved to another workspace, the file shows its id; in the recycle bin, still its name.
  exec("UPDATE resources SET name = 'a.pdf', deleted_at = 't' WHERE id = 'f000'");
  EXPECT_EQ(get_auto_extraction_task(db, id)->source_file_name, "a.pdf");
  exec("UPDATE resources SET workspace_id = 'other' WHERE id = 'f000'");
  EXPECT_EQ(get_auto_extraction_task(db, id)->source_file_name, "f000");
}

TEST_F(TaskQueueTest, ListLimitsAreClamped) {
  queue_files(3);
  struct Case {
    std::optional<std::int64_t> limit;
    std::size_t listed;
  };
  // Zero and negative limits are raised to 1, so a list is not empty merely because of its limit.
  for (const Case& c : {Case{std::nullopt, 3}, Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{2, 2},
                        Case{500, 3}}) {
    EXPECT_EQ(list_auto_extraction_tasks(db, "tbl", std::nullopt, c.limit).size(), c.listed)
        << c.limit.value_or(-99);
  }
  const auto newest_first = list_auto_extraction_tasks(db, "tbl", std::nullopt, std::nullopt);
  // Listing runs newest first, the opposite of the order in which tasks are claimed.
  EXPECT_EQ(newest_first.front().source_file_resource_id, "f002");
  // An empty status is a filter that matches nothing, unlike nullopt, which means no filter. An
  // unknown status gives an empty list, not an error.
  EXPECT_TRUE(list_auto_extraction_tasks(db, "tbl", std::string(""), std::nullopt).empty());
  EXPECT_TRUE(list_auto_extraction_tasks(db, "tbl", std::string("bogus"), std::nullopt).empty());
  claim();
  EXPECT_EQ(list_auto_extraction_tasks(db, "tbl", std::string("running"), std::nullopt).size(), 1u);
}

TEST_F(TaskQueueTest, WorkerIdsAreTrimmedAndBlankOnesRefused) {
  queue_files(1);
  // Task 'x' does not exist, yet the error is about the worker: a blank id is refused before the
  // task is looked up.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { claim_next_auto_extraction_task(db, "   ", std::nullopt, std::nullopt); },
           [&] { renew_auto_extraction_task_lease(db, "x", "", std::nullopt); },
           [&] { release_auto_extraction_task_lease(db, "x", " \t", std::nullopt); },
           [&] { apply_auto_extraction_task_update(db, "x", "  ", {}); }}) {
    EXPECT_EQ(error_of(call), "worker_id is required");
  }
  // The trimmed id is what gets stored, so the renewal below can match it with plain "w1".
  const AutoExtractionTask task = claim(" w1 ");
  EXPECT_EQ(task.lease_owner, "w1");
  EXPECT_TRUE(renew_auto_extraction_task_lease(db, task.id, "w1", std::nullopt));
}

TEST_F(TaskQueueTest, LeaseLengthsAreClamped) {
  struct Case {
    std::optional<std::int64_t> seconds;
    std::int64_t claimed_ms, renewed_ms;
  };
  // Without a length a claim lasts 300 s and a renewal 180 s. Given lengths are held between 30 s
  // and 3600 s: 10 becomes 30 and 5000 becomes 3600.
  for (const Case& c : {Case{std::nullopt, 300'000, 180'000}, Case{10, 30'000, 30'000},
                        Case{5000, 3'600'000, 3'600'000}, Case{45, 45'000, 45'000}}) {
    const std::string id = queue_files(1)[0];
    const AutoExtractionTask task = claim("w1", c.seconds);
    EXPECT_EQ(task.id, id);
    EXPECT_EQ(task.lease_expires_at, text_at(now_ms + c.claimed_ms));
    // No time has passed since the claim, so the renewed end again counts from the same now_ms.
    ASSERT_TRUE(renew_auto_extraction_task_lease(db, id, "w1", c.seconds));
    EXPECT_EQ(get_auto_extraction_task(db, id)->lease_expires_at, text_at(now_ms + c.renewed_ms));
    apply_auto_extraction_task_update(db, id, "w1", {std::string("succeeded")});
  }
}

TEST_F(TaskQueueTest, ClaimRanksRetriesByTheirRetryTime) {
  // Created at 09:00 and waiting for a retry at 10:05; created at 10:00 and never tried.
  add_resource("old", "file", "dir");
  add_resource("new", "file", "dir");
  enqueue_auto_extraction_tasks_for_roots(db, "ws", {"old", "new"});
  // Times are written straight into the rows, so the test does not have to go through a failure to
  // get a waiting retry.
  exec("UPDATE data_table_auto_extraction_tasks SET created_at = '2026-01-01T09:00:00+00:00',"
       " next_attempt_at = '2026-01-01T10:05:00+00:00' WHERE source_file_resource_id = 'old';"
       "UPDATE data_table_auto_extraction_tasks SET created_at = '2026-01-01T10:00:00+00:00'"
       " WHERE source_file_resource_id = 'new'");
  // Sets the clock directly, which leaves now_ms behind; the test therefore compares no times
  // built from it. One second before its retry time 'old' is not due, so 'new' is taken although
  // it was created later.
  clock.set(*base::parse_rfc3339("2026-01-01T10:04:59Z"));
  EXPECT_EQ(claim().source_file_resource_id, "new");
  EXPECT_FALSE(claim_next_auto_extraction_task(db, "w1", std::nullopt, std::nullopt));
  clock.set(*base::parse_rfc3339("2026-01-01T10:05:00Z"));  // due at equality
  EXPECT_EQ(claim().source_file_resource_id, "old");
}

TEST_F(TaskQueueTest, ClaimStaysInsideTheWorkspaceAsked) {
  queue_files(1);
  // An empty workspace is a real filter that matches nothing. Leaving it out is what allows tasks
  // from any workspace.
  EXPECT_FALSE(claim_next_auto_extraction_task(db, "w1", std::string(""), std::nullopt));
  EXPECT_FALSE(claim_next_auto_extraction_task(db, "w1", std::string("other"), std::nullopt));
  const auto task = claim_next_auto_extraction_task(db, "w1", std::string("ws"), std::nullopt);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->status, "running");
  EXPECT_EQ(task->stage, "acquiring_content");
  // The attempt is counted when it is claimed and not when it ends, so a worker that dies has
  // still used one.
  EXPECT_EQ(task->attempt_count, 1);
  EXPECT_EQ(task->started_at, text_at(now_ms));
  EXPECT_EQ(task->next_attempt_at, std::nullopt);
}

TEST_F(TaskQueueTest, UpdatesStoreStatusStageAndClampedProgress) {
  struct Case {
    const char* status;
    std::optional<std::int64_t> progress;
    std::int64_t stored;
    const char* stage;
  };
  // Success without a progress value is stored as 100, but a given value wins even then: 40 stays
  // 40. Values outside the range are cut, so 150 becomes 100 and -3 becomes 0.
  for (const Case& c : {Case{"succeeded", std::nullopt, 100, "succeeded"},
                        Case{"succeeded", 40, 40, "succeeded"},
                        Case{"succeeded", 150, 100, "succeeded"},
                        Case{"succeeded", -3, 0, "succeeded"},
                        Case{"running", std::nullopt, 0, "running"},
                        Case{"failed", 7, 7, "failed"}}) {
    const std::string id = queue_files(1)[0];
    claim();
    TaskUpdate update{std::string(c.status)};
    update.progress = c.progress;
    // Makes the failed case final at once. A retryable first failure would go back to the queue
    // with another stage and progress 0.
    update.retryable = false;
    const AutoExtractionTask task = apply_auto_extraction_task_update(db, id, "w1", update);
    EXPECT_EQ(task.status, c.status);
    // No stage was given, so the status name is stored as the stage.
    EXPECT_EQ(task.stage, c.stage);
    EXPECT_EQ(task.progress, c.stored) << c.status;
    EXPECT_EQ(task.lease_owner.has_value(), std::string_view(c.status) == "running");
    EXPECT_EQ(task.finished_at.has_value(), std::string_view(c.status) != "running");
    // Ends the one case that still holds its lease before the next file is queued.
    if (task.status == "running") apply_auto_extraction_task_update(db, id, "w1", {std::string("succeeded")});
  }
}

TEST_F(TaskQueueTest, BadStatusesAndLostLeasesChangeNothing) {
  const std::string id = queue_files(1)[0];
  const AutoExtractionTask claimed = claim();
  // "queued" and "cancelled" are statuses a task can have but a worker may not report them. The
  // comparison is exact, so a capital letter is refused too.
  for (const char* status : {"queued", "cancelled", "Succeeded", ""}) {
    EXPECT_EQ(error_of([&] {
                apply_auto_extraction_task_update(db, id, "w1", {std::string(status)});
              }),
              "invalid auto extraction task status");
  }
  EXPECT_EQ(error_of([&] { apply_auto_extraction_task_update(db, id, "w2", {}); }), kLeaseLost);
  // An unknown task gives the same error as a lost lease, so a worker needs to handle one case
  // only.
  EXPECT_EQ(error_of([&] { apply_auto_extraction_task_update(db, "nope", "w1", {}); }), kLeaseLost);
  EXPECT_FALSE(release_auto_extraction_task_lease(db, id, "w2", std::nullopt));
  // Compares the whole task, so even a touched update time would be noticed.
  EXPECT_EQ(*get_auto_extraction_task(db, id), claimed);

  // The default lease is 300 s and still holds at 300'000 ms, so one more millisecond is needed to
  // end it.
  advance(300'001);  // the lease ran out
  EXPECT_FALSE(renew_auto_extraction_task_lease(db, id, "w1", std::nullopt));
  EXPECT_EQ(error_of([&] { apply_auto_extraction_task_update(db, id, "w1", {}); }), kLeaseLost);
  // An expired task is still marked running and cannot be claimed directly; recovery or a release
  // has to queue it first.
  EXPECT_FALSE(claim_next_auto_extraction_task(db, "w2", std::nullopt, std::nullopt));
  EXPECT_EQ(*get_auto_extraction_task(db, id), claimed);
  // The owner may still give it back.
  EXPECT_TRUE(release_auto_extraction_task_lease(db, id, "w1", std::nullopt));
}

TEST_F(TaskQueueTest, RetryableFailuresComeBackAfterTheBackOff) {
  // The task id of the jitter example, so the retry times are known.
  const std::string id = "00000000-0000-4000-8000-000000000000";
  queue_files(1);
  // The jitter depends on the id, so the random one is replaced before the first claim. The table
  // holds just this row.
  exec(fmt::format("UPDATE data_table_auto_extraction_tasks SET id = '{}'", id));
  struct Step {
    std::optional<bool> retryable;
    const char* status;
    std::int64_t retry_after_ms;  // 0: final
  };
  // The first wait is 5 s plus 501 ms, the second 10 s plus 176 ms. The third failure is final
  // although it is marked retryable, because three attempts are the limit.
  for (const Step& s : {Step{std::nullopt, "queued", 5'501}, Step{true, "queued", 10'176},
                        Step{true, "failed", 0}}) {
    claim();
    TaskUpdate update{std::string("failed")};
    update.retryable = s.retryable;
    update.error_code = "E";
    update.error_message = "bad";
    const AutoExtractionTask t = apply_auto_extraction_task_update(db, id, "w1", update);
    EXPECT_EQ(t.status, s.status);
    // The error stays on the task even when it goes back to the queue, so the reason for the wait
    // can be read.
    EXPECT_EQ(t.error_code, "E");
    EXPECT_EQ(t.lease_owner, std::nullopt);
    if (s.retry_after_ms == 0) {
      EXPECT_EQ(t.finished_at, text_at(now_ms));
      break;
    }
    EXPECT_EQ(t.stage, "retry_wait");
    EXPECT_EQ(t.progress, 0);
    EXPECT_EQ(t.finished_at, std::nullopt);
    EXPECT_EQ(t.next_attempt_at, text_at(now_ms + s.retry_after_ms));
    // One millisecond early the task is still refused; the next one makes it due, and the claim at
    // the top of the loop takes it.
    advance(s.retry_after_ms - 1);
    EXPECT_FALSE(claim_next_auto_extraction_task(db, "w1", std::nullopt, std::nullopt));
    advance(1);
  }
  EXPECT_EQ(get_auto_extraction_task(db, id)->attempt_count, 3);
}

// Pins the jitter itself, so an error in the retry times can be told apart from an error in the
// doubling delay.
TEST(RetryJitter, MatchesTheKnownDigestBytes) {
  struct Case {
    const char* id;
    std::int64_t attempt;
    std::int64_t jitter;
  };
  // The two attempts of one id give different values, which shows that the attempt is part of the
  // hash.
  for (const Case& c : {Case{"00000000-0000-4000-8000-000000000000", 1, 501},
                        Case{"00000000-0000-4000-8000-000000000000", 2, 176}}) {
    EXPECT_EQ(retry_jitter_millis(c.id, c.attempt), c.jitter) << c.attempt;
  }
}

TEST_F(TaskQueueTest, ReleasesGiveDeferredAttemptsBack) {
  struct Case {
    std::optional<std::string> reason;
    const char* stage;
    std::int64_t attempts_after;
  };
  // What counts is the exact prefix "deferred_by_", in lower case and with its last underscore;
  // nothing has to follow it. Such a reason becomes the stage and takes the claimed attempt back,
  // from 1 to 0. Other reasons leave the stage at "queued" and the attempt counted.
  for (const Case& c : {Case{std::nullopt, "queued", 1}, Case{"deferred_by_rate_limit", "deferred_by_rate_limit", 0},
                        Case{"deferred_by_", "deferred_by_", 0}, Case{"deferred_by", "queued", 1},
                        Case{"Deferred_by_x", "queued", 1}, Case{"", "queued", 1}}) {
    const std::string id = queue_files(1)[0];
    claim();
    ASSERT_TRUE(release_auto_extraction_task_lease(db, id, "w1", c.reason));
    const AutoExtractionTask t = *get_auto_extraction_task(db, id);
    EXPECT_EQ(t.status, "queued");
    EXPECT_EQ(t.stage, c.stage);
    // The reason is kept as the error code whether or not it defers. An empty reason stays empty;
    // only a missing one becomes "worker_released".
    EXPECT_EQ(t.error_code, c.reason.value_or("worker_released"));
    EXPECT_EQ(t.attempt_count, c.attempts_after) << c.reason.value_or("none");
    EXPECT_EQ(t.lease_owner, std::nullopt);
    // The task is queued again and has no owner, so a second release finds nothing to give back.
    EXPECT_FALSE(release_auto_extraction_task_lease(db, id, "w1", c.reason));
    // The released task is older than the next file and would be claimed in its place, so it is
    // taken out of the queue.
    cancel_auto_extraction_task(db, id);
  }
}

TEST_F(TaskQueueTest, CancelWinsOverTheHolder) {
  const auto ids = queue_files(2);
  EXPECT_TRUE(cancel_auto_extraction_task(db, ids[0]));
  const AutoExtractionTask cancelled = *get_auto_extraction_task(db, ids[0]);
  EXPECT_EQ(cancelled.finished_at, cancelled.updated_at);
  EXPECT_FALSE(cancel_auto_extraction_task(db, ids[0]));

  // The first task is cancelled, so this claim takes the second.
  claim();
  EXPECT_TRUE(cancel_auto_extraction_task(db, ids[1]));
  // Cancelling clears the owner, so whatever the former holder tries next is refused: renewing and
  // releasing return false and an update reports the lost lease.
  EXPECT_FALSE(renew_auto_extraction_task_lease(db, ids[1], "w1", std::nullopt));
  EXPECT_FALSE(release_auto_extraction_task_lease(db, ids[1], "w1", std::nullopt));
  EXPECT_EQ(error_of([&] { apply_auto_extraction_task_update(db, ids[1], "w1", {}); }), kLeaseLost);
  EXPECT_EQ(get_auto_extraction_task(db, ids[1])->lease_owner, std::nullopt);
  EXPECT_FALSE(cancel_auto_extraction_task(db, "nope"));
}

// A worker may die after its commit succeeded but before it reported so. Recovery looks for such a
// commit, which keeps the work from being done twice.
TEST_F(TaskQueueTest, StaleRecoveryMarksOnlySucceededCommitsDone) {
  struct Case {
    const char* journal;     // status of the file's journal, "" for none
    std::int64_t offset_ms;  // journal time after the task's start
    const char* recovered;
  };
  // A successful journal counts only if it is not older than the task's start; 1 s earlier it
  // belongs to something before this attempt. Other journal states send the task back to the
  // queue.
  const std::vector<Case> cases = {{"succeeded", 1000, "succeeded"},
                                   {"succeeded", -1000, "queued"},
                                   {"restored", 1000, "queued"},
                                   {"committing", 1000, "queued"},
                                   {"", 0, "queued"}};
  // One file more than there are cases: the last is claimed later, under a lease that outlives the
  // recovery.
  std::vector<std::string> ids = queue_files(static_cast<int>(cases.size()) + 1);
  const std::string fresh = ids.back();
  ids.pop_back();
  // The clock stands still during the loop, so this is the start time of each task claimed in it.
  const std::int64_t started = now_ms;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Claims follow creation order, so round i takes ids[i], whose file name is the one the
    // journal row below is given.
    claim("w1", 30);
    if (*cases[i].journal == '\0') continue;
    // The journal alone matters here, not the run and request it belongs to.
    exec(fmt::format(
        "PRAGMA foreign_keys = OFF;"
        "INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id,"
        " attempt_id, data_table_resource_id, source_file_resource_id, status, created_at,"
        " updated_at) VALUES ('j{0}', 'cr{0}', 'run', 'a', 'tbl', 'f{0:03}', '{1}', 't', '{2}');"
        "PRAGMA foreign_keys = ON;",
        i, cases[i].journal, text_at(started + cases[i].offset_ms)));
  }
  // Exactly the length of the leases, so they end at this moment and still count as live.
  advance(30'000);
  EXPECT_EQ(recover_stale_auto_extraction_tasks(db), 0);  // lease ends at now: not expired yet
  // A running task whose lease has not run out is left alone.
  claim("w2", 60);
  advance(1);
  // The count covers the task marked succeeded as well as those queued again: five in all.
  EXPECT_EQ(recover_stale_auto_extraction_tasks(db), static_cast<std::int64_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const AutoExtractionTask t = *get_auto_extraction_task(db, ids[i]);
    EXPECT_EQ(t.status, cases[i].recovered) << cases[i].journal << cases[i].offset_ms;
    // Recovery does not give the attempt back, so a task whose workers keep dying does not get a
    // fresh count each time.
    EXPECT_EQ(t.attempt_count, 1);
    EXPECT_EQ(t.lease_owner, std::nullopt);
    // A recovered success is shown as complete, while a requeued task starts from zero.
    EXPECT_EQ(t.progress, t.status == "succeeded" ? 100 : 0);
  }
  EXPECT_EQ(get_auto_extraction_task(db, fresh)->status, "running");
}

TEST_F(TaskQueueTest, RequeueUsesTheCurrentStrategy) {
  const std::string id = queue_files(1)[0];
  EXPECT_FALSE(requeue_auto_extraction_task_with_token(db, id));  // still queued
  claim();
  // The last value is retryable; false makes this first failure final, as a task waiting for its
  // retry could not be requeued by hand.
  apply_auto_extraction_task_update(db, id, "w1", {std::string("failed"), {}, {}, {}, {}, false});
  // The hash appears only after the task was first queued, so finding it on the task below proves
  // that requeueing reads it again.
  exec("INSERT INTO file_recognition_results (file_id, file_hash, created_at, updated_at)"
       " VALUES ('f000', 'h2', 't', 't')");
  // Moves the clock so the new creation time differs from the first one.
  advance(5);
  ASSERT_TRUE(requeue_auto_extraction_task_with_token(db, id));
  AutoExtractionTask t = *get_auto_extraction_task(db, id);
  EXPECT_EQ(t.status, "queued");
  EXPECT_EQ(t.attempt_count, 0);
  EXPECT_EQ(t.source_file_hash, "h2");
  EXPECT_EQ(t.created_at, text_at(now_ms));
  EXPECT_EQ(t.started_at, std::nullopt);
  ASSERT_TRUE(t.manual_reextract_token);

  // A changed strategy: a second task beside the first, which keeps its state.
  claim();
  apply_auto_extraction_task_update(db, id, "w1", {std::string("succeeded")});
  // One of two visible fields is now marked, a coverage of 0.5, so the mode becomes configured and
  // the revision changes.
  set_meta("tbl", {{"金额", "【AI提取】数字"}, {"项目", ""}});
  ASSERT_TRUE(requeue_auto_extraction_task_with_token(db, id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_auto_extraction_tasks"), 2);
  // The finished task keeps its state, so its result stays on record beside the new task.
  EXPECT_EQ(get_auto_extraction_task(db, id)->status, "succeeded");
  EXPECT_EQ(text("SELECT strategy_mode FROM data_table_auto_extraction_tasks WHERE status = 'queued'"),
            "configured");
  // The old id is passed and that task is finished, but the answer depends on the task for the
  // current strategy, which is already waiting.
  EXPECT_FALSE(requeue_auto_extraction_task_with_token(db, id));  // the new one is queued

  EXPECT_EQ(error_of([&] { requeue_auto_extraction_task_with_token(db, "nope"); }),
            "auto extraction task not found");
  // Without meta there is no current strategy to queue under, so requeueing fails instead of
  // falling back to the old one.
  exec("UPDATE file_recognition_results SET data_table_meta = NULL WHERE file_id = 'tbl'");
  EXPECT_EQ(error_of([&] { requeue_auto_extraction_task_with_token(db, id); }), kNotADataTable);
}

// A task whose lease ran out and that another worker claimed again: the attempt the first worker
// began is over (its request closed, its usage and a request naming the task refused), the next
// create of the same key begins a new attempt for the second worker, and a run of the same file
// and table that began before the task is left running.
TEST_F(TaskQueueTest, AReclaimedTaskSupersedesTheAttemptsItBegan) {
  using namespace data_table;
  add_resource("f000", "file", "dir");
  // Its file hash differs from the one used below, so this is a run of its own and not an earlier
  // attempt of the same key.
  CreateExtractionRunParams earlier{"ws", "f000", "tbl", "h0", "m", "r", "g", "p"};
  const ExtractionRunLease users = create_data_table_extraction_run(db, earlier);
  // Puts the start of that run before the creation of the task, which is what sets it apart from
  // the task's own runs.
  advance(1);
  enqueue_auto_extraction_tasks_for_roots(db, "ws", {"f000"});
  const std::string id = task_of("f000");
  claim("w1", 30);
  const CreateExtractionRunParams key{"ws", "f000", "tbl", "h", "m", "r", "g", "p"};
  const ExtractionRunLease old = create_data_table_extraction_run(db, key);
  ASSERT_TRUE(old.acquired);
  // Passes the task and the worker along, so creating a request is also checked against the task's
  // lease.
  auto request = [&](const ExtractionRunLease& lease, const char* worker) {
    CreateConfirmationRequestParams p{"ws", lease.run.id, lease.run.attempt_id, "f000", "tbl",
                                      "initial", "{}", std::nullopt, id, std::string(worker)};
    return create_data_table_confirmation_request(db, p);
  };
  const ConfirmationRequest opened = request(old, "w1");
  TaskUsage usage{id, 1, "structured_extract"};
  usage.worker_id = "w1";
  record_data_table_auto_extraction_task_usage(db, usage);

  // At this point nobody has recovered or reclaimed the task; the ended lease alone is enough for
  // both calls to be refused.
  advance(30'001);  // the lease ran out
  EXPECT_EQ(error_of([&] { record_data_table_auto_extraction_task_usage(db, usage); }), kLeaseLost);
  EXPECT_EQ(error_of([&] { request(old, "w1"); }), kLeaseLost);
  EXPECT_EQ(recover_stale_auto_extraction_tasks(db), 1);
  // This second claim is the step that closes the first worker's run and request. Recovery before
  // it only put the task back in the queue.
  EXPECT_EQ(claim("w2").attempt_count, 2);

  EXPECT_EQ(get_data_table_extraction_run(db, old.run.id)->status, "cancelled");
  EXPECT_EQ(get_data_table_confirmation_request(db, opened.id)->status, "cancelled");
  // Began before the task was created, so it cannot come from one of the task's attempts and goes
  // on running.
  EXPECT_EQ(get_data_table_extraction_run(db, users.run.id)->status, "running");
  // The second worker does hold the lease, so the refusal now comes from the run's own state and
  // has a different text.
  EXPECT_EQ(error_of([&] { request(old, "w2"); }),
            "抽取 run 已完成或 attempt 已过期，不能创建确认请求");
  const ExtractionRunLease fresh = create_data_table_extraction_run(db, key);
  EXPECT_TRUE(fresh.acquired);
  // The same key leads back to the same run. Only the attempt id is new, which keeps late calls
  // carrying the old attempt out.
  EXPECT_EQ(fresh.run.id, old.run.id);
  EXPECT_NE(fresh.run.attempt_id, old.run.attempt_id);
  EXPECT_EQ(request(fresh, "w2").status, "pending");
  usage.worker_id = "w2";
  record_data_table_auto_extraction_task_usage(db, usage);

  // The first claim of a task leaves running runs alone.
  add_resource("f001", "file", "dir");
  // Here too the run is older than the task, and the task has no earlier attempt that could have
  // left a run behind.
  const ExtractionRunLease other =
      create_data_table_extraction_run(db, {"ws", "f001", "tbl", "h", "m", "r", "g", "p"});
  advance(1);
  enqueue_auto_extraction_tasks_for_roots(db, "ws", {"f001"});
  // The task of f000 is still running under w2, so this claim gets the one for f001.
  claim("w3");
  EXPECT_EQ(get_data_table_extraction_run(db, other.run.id)->status, "running");
}

TEST_F(TaskQueueTest, UsageRowsAndTheSummary) {
  const auto ids = queue_files(3);
  auto usage = [&](const std::string& task, const char* phase, const char* worker) {
    TaskUsage u{task, 1, phase};
    u.worker_id = worker;
    record_data_table_auto_extraction_task_usage(db, u);
  };
  // The task is not claimed yet, but the blank phase is reported first, so the phase is checked
  // before the lease.
  EXPECT_EQ(error_of([&] { usage(ids[0], "  ", "w1"); }), "usage phase is required");
  // Only the worker that holds the task's lease records its calls.
  EXPECT_EQ(error_of([&] { usage(ids[0], "p", "w1"); }), kLeaseLost);
  claim();
  EXPECT_EQ(error_of([&] { usage(ids[0], "p", " "); }), "worker_id is required");
  EXPECT_EQ(error_of([&] { usage(ids[0], "p", "w2"); }), kLeaseLost);
  EXPECT_EQ(error_of([&] { usage("nope", "p", "w1"); }), kLeaseLost);
  // The worker id is trimmed before it is compared with the owner, whereas the phase is stored as
  // given, spaces included.
  usage(ids[0], " route ", " w1 ");
  EXPECT_EQ(text("SELECT phase || '|' || IFNULL(model_id, 'NULL') FROM"
                 " data_table_auto_extraction_task_usage"),
            " route |NULL");

  // A table without tasks, or an unknown one, gives zeros and not an error.
  EXPECT_EQ(json::to_text(count_auto_extraction_tasks_by_status(db, "none")),
            R"({"queued":0,"running":0,"failed":0,"totalActive":0})");
  cancel_auto_extraction_task(db, ids[2]);
  // The first task is running, the second queued, and the cancelled third appears in no count. The
  // active total is queued plus running: 1 + 1 = 2.
  EXPECT_EQ(json::to_text(count_auto_extraction_tasks_by_status(db, "tbl")),
            R"({"queued":1,"running":1,"failed":0,"totalActive":2})");
}

}  // namespace
}  // namespace tallow::auto_extraction
