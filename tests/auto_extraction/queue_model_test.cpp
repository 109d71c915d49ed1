// Random sequences of queue operations against a small model of the queue. After every step the
// stored tasks must equal the model's and the queue's invariants must hold; and claims from
// several threads, while the outbox's connection inserts tasks, take every task exactly once.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "auto_extraction/discovery.h"
#include "auto_extraction/task_queue.h"
#include "base/fs.h"
#include "base/hash.h"
#include "db/connection.h"
#include "queue_fixture.h"

namespace tallow::auto_extraction {
namespace {

// The defaults describe a task that was just queued, and requeue relies on them to reset one.
// Times are in milliseconds. lease_end has a meaning only while the task is running; the other
// operations leave the old value behind.
struct ModelTask {
  std::string id;
  std::string status = "queued";
  std::int64_t attempts = 0;
  std::optional<std::string> owner = std::nullopt;
  std::int64_t lease_end = 0;
  std::optional<std::int64_t> next_attempt = std::nullopt;
  std::int64_t created = 0;
  // Whether a finish time is set, not the time itself.
  bool finished_at = false;
};

// The retry delay, computed here without the queue's code.
std::int64_t expected_retry_ms(const std::string& id, std::int64_t attempt) {
  std::string bytes = id;
  // The hash input is the id followed by the attempt as eight bytes, lowest byte first, so each
  // attempt of a task gets its own jitter.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((attempt >> (8 * i)) & 0xff));
  const auto digest = base::sha256_digest(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Doubles from 5 s: attempt 1 waits 5 s, attempt 2 waits 10 s, attempt 3 would wait 20 s. The
  // shift stops at 5, where 160 s is cut to 120 s. The attempt must be at least 1, or the shift
  // would be negative.
  const std::int64_t delay = std::min<std::int64_t>(5LL << std::min<std::int64_t>(attempt - 1, 5), 120);
  // The first digest byte is scaled to 0 to 1000 ms; a byte of 128 gives 128 * 1000 / 255 = 501.
  return delay * 1000 + digest[0] * 1000 / 255;
}

// Each operation works out from the model what the queue should answer, calls the queue, compares
// the answer and then makes the same change in the model. The fixed seed starts the random draws
// from the same state in each run.
struct QueueModelTest : QueueFixture {
  std::map<std::string, ModelTask> model;  // by source file id
  std::mt19937 rng{20261216};
  int files = 0;

  std::int64_t pick(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  }
  // Returns null while the model is empty; the test then queues a file instead.
  ModelTask* random_task() {
    if (model.empty()) return nullptr;
    auto it = model.begin();
    std::advance(it, pick(0, static_cast<std::int64_t>(model.size()) - 1));
    return &it->second;
  }
  std::string worker() { return pick(0, 1) == 0 ? "w1" : "w2"; }
  // A lease still counts at the very millisecond it ends. Recovery uses the strict opposite,
  // lease_end < now_ms, so a running task is either live or stale and not both.
  bool lease_live(const ModelTask& t) const { return t.status == "running" && t.lease_end >= now_ms; }

  void enqueue() {
    const std::string file = fmt::format("f{:04}", files++);
    add_resource(file, "file", "dir");
    // The whole folder is searched again, yet one task is new: the earlier files already have
    // theirs under the unchanged strategy.
    ASSERT_EQ(enqueue_auto_extraction_tasks_for_roots(db, "ws", {"dir"}), 1u);
    ModelTask t;
    t.id = text(fmt::format("SELECT id FROM data_table_auto_extraction_tasks"
                            " WHERE source_file_resource_id = '{}'", file));
    t.created = now_ms;
    model[file] = t;
  }
  // Finds the best key among the due tasks before calling the queue, since the call changes what
  // is claimable.
  void claim() {
    const std::string w = worker();
    const std::int64_t lease = pick(10, 400);
    std::optional<std::pair<std::int64_t, std::int64_t>> best;
    // Tasks queued or due in the same millisecond can share a key. The queue may take whichever it
    // likes of them, so the whole tie is accepted.
    std::set<std::string> best_ids;
    for (auto& [file, t] : model) {
      if (t.status != "queued" || (t.next_attempt && *t.next_attempt > now_ms)) continue;
      // A waiting retry ranks by its retry time, other tasks by creation time; creation time then
      // breaks ties.
      const std::pair key{t.next_attempt.value_or(t.created), t.created};
      if (!best || key < *best) {
        best = key;
        best_ids = {t.id};
      } else if (key == *best) {
        best_ids.insert(t.id);
      }
    }
    const auto claimed = claim_next_auto_extraction_task(db, w, std::nullopt, lease);
    ASSERT_EQ(claimed.has_value(), best.has_value());
    if (!claimed) return;
    ASSERT_TRUE(best_ids.contains(claimed->id)) << "claimed out of order";
    ModelTask& t = model.at(claimed->source_file_resource_id);
    t.status = "running";
    t.attempts += 1;
    t.owner = w;
    // The drawn lease may lie below the minimum: 10 is stored as 30 s, while 400 stays 400 s.
    t.lease_end = now_ms + std::clamp<std::int64_t>(lease, 30, 3600) * 1000;
    t.next_attempt.reset();
  }
  void renew(ModelTask& t) {
    const std::string w = worker();
    const bool expected = lease_live(t) && t.owner == w;
    ASSERT_EQ(renew_auto_extraction_task_lease(db, t.id, w, 200), expected);
    // The new end counts from now and not from the old end, so renewing a fresh 400 s lease
    // shortens it to 200 s.
    if (expected) t.lease_end = now_ms + 200'000;
  }
  void update(ModelTask& t) {
    static const std::vector<std::string> statuses = {"running", "failed", "succeeded"};
    const std::string w = worker();
    TaskUpdate u{statuses[static_cast<std::size_t>(pick(0, 2))]};
    const auto r = pick(0, 2);
    // Draws unset, true and false equally often; unset has to behave like true.
    u.retryable = r == 0 ? std::nullopt : std::optional(r == 1);
    // Reaches outside 0 to 100 on purpose. The model does not track progress, so here it only must
    // not disturb the rest.
    u.progress = pick(-10, 120);
    const bool allowed = lease_live(t) && t.owner == w;
    try {
      apply_auto_extraction_task_update(db, t.id, w, u);
      // Reached when the update was accepted, which must happen exactly when the caller holds a
      // live lease.
      ASSERT_TRUE(allowed);
    } catch (const Error& e) {
      ASSERT_FALSE(allowed) << e.text();
      ASSERT_EQ(e.text(), kLeaseLost);
      return;
    }
    // A running report leaves owner, lease end and attempts as they were.
    if (*u.status == "running") return;
    t.owner.reset();
    // Failures of attempts 1 and 2 go back to the queue unless marked not retryable; the third is
    // final.
    if (*u.status == "failed" && t.attempts < 3 && u.retryable.value_or(true)) {
      t.status = "queued";
      t.next_attempt = now_ms + expected_retry_ms(t.id, t.attempts);
    } else {
      t.status = *u.status;
      t.finished_at = true;
    }
  }
  void release(ModelTask& t) {
    static const std::vector<std::optional<std::string>> reasons = {
        std::nullopt, std::string("deferred_by_quota"), std::string("other")};
    const std::string w = worker();
    const auto& reason = reasons[static_cast<std::size_t>(pick(0, 2))];
    // The lease end is not looked at: an owner may hand a task back after its lease ran out, as
    // long as nobody recovered it.
    const bool expected = t.status == "running" && t.owner == w;
    ASSERT_EQ(release_auto_extraction_task_lease(db, t.id, w, reason), expected);
    if (!expected) return;
    t.status = "queued";
    t.owner.reset();
    t.next_attempt.reset();
    // A deferred task did not really use its attempt, so the count goes down by one again.
    if (reason && reason->starts_with("deferred_by_")) t.attempts = std::max<std::int64_t>(t.attempts - 1, 0);
  }
  void cancel(ModelTask& t) {
    const bool expected = t.status == "queued" || t.status == "running";
    ASSERT_EQ(cancel_auto_extraction_task(db, t.id), expected);
    if (!expected) return;
    // next_attempt is left alone, so a task cancelled while waiting for its retry keeps that time,
    // and the check below expects it.
    t.status = "cancelled";
    t.owner.reset();
    t.finished_at = true;
  }
  void recover() {
    std::int64_t expected = 0;
    for (auto& [file, t] : model) {
      if (t.status == "running" && t.lease_end < now_ms) {
        ++expected;
        // No commit journals are written in this test, so a stale task goes back to the queue and
        // is not marked succeeded. Its attempts stay counted.
        t.status = "queued";
        t.owner.reset();
        t.next_attempt.reset();
      }
    }
    ASSERT_EQ(recover_stale_auto_extraction_tasks(db), expected);
  }
  void requeue(ModelTask& t) {
    const bool expected = t.status != "queued" && t.status != "running";
    ASSERT_EQ(requeue_auto_extraction_task_with_token(db, t.id), expected);
    if (!expected) return;
    // The strategy is unchanged, so the same row and id are reused while attempts, times and owner
    // start afresh.
    t = ModelTask{t.id};
    t.created = now_ms;
  }

  void check_against_model() {
    auto conn = db.lock();
    // No two rows may share file, table and strategy revision.
    ASSERT_EQ(testing::query_count(*conn,
                                   "SELECT COUNT(*) FROM (SELECT 1 FROM data_table_auto_extraction_tasks"
                                   " GROUP BY source_file_resource_id, data_table_resource_id,"
                                   " strategy_revision HAVING COUNT(*) > 1)"),
              0);
    for (const auto& [file, m] : model) {
      const auto t = read_task_by_id(*conn, m.id);
      ASSERT_TRUE(t);
      ASSERT_EQ(t->status, m.status) << file;
      ASSERT_EQ(t->attempt_count, m.attempts) << file;
      ASSERT_EQ(t->lease_owner, m.owner) << file;
      // Running exactly when a lease owner and end are set.
      ASSERT_EQ(t->status == "running", t->lease_owner.has_value() && t->lease_expires_at.has_value());
      // The model keeps old lease ends after a task stops running, so they are compared only here.
      if (m.status == "running") {
        ASSERT_EQ(t->lease_expires_at, text_at(m.lease_end));
      }
      ASSERT_EQ(t->next_attempt_at, m.next_attempt ? std::optional(text_at(*m.next_attempt)) : std::nullopt);
      ASSERT_EQ(t->created_at, text_at(m.created));
      const bool finished = t->status == "succeeded" || t->status == "failed" || t->status == "cancelled";
      if (finished) {
        ASSERT_TRUE(t->finished_at.has_value()) << file;
      }
      ASSERT_EQ(t->finished_at.has_value(), m.finished_at) << file;
    }
  }
};

TEST_F(QueueModelTest, RandomSequencesKeepTheQueueConsistent) {
  for (int step = 0; step < 1500; ++step) {
    const auto op = pick(0, 10);
    // Drawn before the operation is looked at, so a null task can turn into an enqueue.
    ModelTask* t = random_task();
    if (op == 0 || t == nullptr) {
      enqueue();
    } else if (op <= 2) {
      claim();
    } else if (op == 3) {
      renew(*t);
    } else if (op <= 5) {
      update(*t);
    } else if (op == 6) {
      release(*t);
    } else if (op == 7) {
      pick(0, 3) == 0 ? cancel(*t) : requeue(*t);
    } else if (op == 8) {
      recover();
    } else {
      // Mostly steps of up to 3 s, which leave most leases alive; about one in seven may jump up
      // to 400 s, far enough to pass leases and retry times.
      advance(pick(0, 6) == 0 ? pick(0, 400'000) : pick(0, 3000));
    }
    // A failed ASSERT inside a helper returns from that helper only, so the loop has to stop
    // itself.
    if (HasFatalFailure()) FAIL() << "at step " << step << " op " << op;
    check_against_model();
    if (HasFatalFailure()) FAIL() << "at step " << step << " op " << op;
  }
}

// Claims on the main connection from several threads while a second connection queues new
// tasks, as the outbox does: no claim fails, and every task is claimed exactly once.
TEST(QueueConcurrencyTest, ClaimsBesideTheOutboxConnectionTakeEachTaskOnce) {
  base::TempDir tmp = base::TempDir::create("queue-concurrency-");
  // The database is a file here because the second connection has to open the same one.
  db::DbState db{db::open_profile_database(tmp.path())};
  constexpr int kFiles = 400;
  {
    auto conn = db.lock();
    conn->execute_batch(R"sql(
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, updated_at,
                       manifest_path) VALUES
  ('dir', 'ws', 'folder', 'folder', 'in', 'in', 't', 't', 'm'),
  ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx', 't.xlsx', 't', 't', 'm');
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,
    data_table_resource_id, enabled, created_at, updated_at) VALUES ('b1', 'ws', 'dir', 'tbl', 1, 't', 't');
)sql");
    data_table::save_data_table_meta(*conn, "tbl", meta_with("tbl", {{"a", ""}}));
    for (int i = 0; i < kFiles; ++i) {
      conn->execute(
          "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path,"
          " created_at, updated_at, manifest_path, parent_id) VALUES (?1, 'ws', 'file', 'pdf',"
          " ?1, ?1, 't', 't', 'm', 'dir')",
          fmt::format("f{:04}", i));
    }
  }
  std::atomic<bool> inserting{true};
  std::thread outbox([&] {
    sqlite::Connection second = sqlite::Connection::open(tmp.path() / "index.sqlite");
    second.execute_batch("PRAGMA foreign_keys = ON;");
    for (int i = 0; i < kFiles; i += 16) {
      std::vector<std::string> roots;
      for (int j = i; j < std::min(kFiles, i + 16); ++j) roots.push_back(fmt::format("f{:04}", j));
      discover_and_enqueue_auto_extraction_tasks(second, "ws", roots);
    }
    // Cleared after the last insert has returned, which the workers' exit test depends on.
    inserting = false;
  });
  std::mutex mutex;
  // A multiset keeps a task that was claimed twice, so the comparison with a set at the end can
  // show it.
  std::multiset<std::string> claimed;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      const std::string worker = fmt::format("w{}", w);
      for (;;) {
        // Must be read before the claim. Read afterwards, the last tasks could arrive between an
        // empty claim and the read, and the worker would leave with them still queued.
        const bool more = inserting.load();
        try {
          // Nothing here recovers or releases tasks, so a claimed one cannot come back to the
          // queue.
          const auto task = claim_next_auto_extraction_task(db, worker, std::nullopt, 600);
          if (!task) {
            if (!more) return;
            std::this_thread::yield();
            continue;
          }
          std::lock_guard lock(mutex);
          claimed.insert(task->id);
        } catch (const Error& e) {
          std::lock_guard lock(mutex);
          failures.push_back(e.text());
          return;
        }
      }
    });
  }
  outbox.join();
  for (auto& t : workers) t.join();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(claimed.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()).size(), claimed.size());
}

}  // namespace
}  // namespace tallow::auto_extraction
