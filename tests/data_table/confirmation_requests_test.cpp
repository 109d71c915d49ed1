// Confirmation requests: their records, opening, saving and cancelling, and the expiry and
// reconciliation passes of the listing.
#include "data_table/confirmation_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "data_table/extraction_runs.h"
#include "db/connection.h"
#include "error_text.h"
#include "support/build_paths.h"
#include "support/catalogue_fixture.h"
#include "support/record_testing.h"

namespace tallow::data_table {
namespace {

using testing::expect_decode_cases;

using testing::error_of;

// Covers the confirmation request functions, first the ones that need no database (decoding, draft
// checks, expiry checks) and then, on an in-memory database, the ones that write. A database test
// starts an extraction run, opens a request for its current attempt and reads both tables back
// with plain SQL, so the effect on the run is checked as well as the returned record. Run and
// request are tied by the attempt id, and saving, cancelling and reconciling all turn on it.
// States such as a restarted, invalidated or finished run are set by direct UPDATE statements, so
// these tests depend on the column names.
TEST(ConfirmationRecordsTest, DecodingAndWrittenForm) {
  // The array form is read by position. Eight values pass although the record has ten fields,
  // while seven fail, so the last two may be left off but the eighth must be there, if only as
  // null.
  expect_decode_cases<CreateConfirmationRequestParams>({
      {R"(["w","r","a","s","t","initial","{}",null])", "ok"},
      {R"(["w","r","a","s","t","initial","{}"])",
       "invalid length 7, expected struct CreateConfirmationRequestParams with 10 elements"},
      {R"({"workspaceId":"w","extractionRunId":"r","attemptId":"a","sourceFileResourceId":"s",)"
       R"("dataTableResourceId":"t","operationMode":"initial"})",
       "missing field `draftJson`"},
  });
  // Zero decodes, because the type only asks for an unsigned 32-bit integer; what a limit of zero
  // means is settled by the listing, which the last database checks show. A negative number fails
  // as a value, a fraction as a type.
  expect_decode_cases<ListConfirmationRequestsParams>({
      {R"({"workspaceId":"w","limit":0})", "ok"},
      {R"({"workspaceId":"w","limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"workspaceId":"w","limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"(["w",null,null,null,null])", "ok"},
  });
  expect_decode_cases<ReconcileConfirmationStateParams>({{R"({})", "missing field `workspaceId`"}});
  // The text is compared whole, so key order is part of the written form, and absent values must
  // appear as null rather than be left out.
  EXPECT_EQ(json::to_text(ConfirmationRequest{"c", "w", "r", "a", "s", "t", "initial", "pending",
                                              "{}", std::nullopt, "e", "t0", "t1", std::nullopt,
                                              std::nullopt}),
            R"({"id":"c","workspaceId":"w","extractionRunId":"r","attemptId":"a",)"
            R"("sourceFileResourceId":"s","dataTableResourceId":"t","operationMode":"initial",)"
            R"("status":"pending","draftJson":"{}","submittedJson":null,"expiresAt":"e",)"
            R"("createdAt":"t0","updatedAt":"t1","submittedAt":null,"cancelledAt":null})");
  EXPECT_EQ(json::to_text(ConfirmationReconcileResult{2, 1}),
            R"({"closedRequestCount":2,"retryableRunCount":1})");
}

// Where a draft breaks several rules, the expected text shows which check comes first: size, then
// valid JSON, then being an object.
TEST(ConfirmationDraftTest, SizeNestingAndKind) {
  // The wrapping takes 8 bytes, six in front of the x's and two behind, so the result is exactly
  // `bytes` long. A value under 8 would wrap around, since the subtraction is unsigned.
  const auto object_of = [](std::size_t bytes) {
    return "{\"k\":\"" + std::string(bytes - 8, 'x') + "\"}";
  };
  // The innermost object counts as a level, so there is one bracket pair fewer than levels:
  // nested(128) is 127 brackets and then the object. Needs at least one level.
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels - 1), '[') + "{}" +
           std::string(static_cast<std::size_t>(levels - 1), ']');
  };
  struct Case {
    std::string draft;
    std::string error;
  };
  // The run of brackets one byte over the limit is also broken JSON, yet it gets the size text, so
  // nothing is parsed before the size is known. For both nested(128) and nested(129) the refusal
  // is at column 128, where the 128th level opens: an object in the first, another array in the
  // second.
  const Case cases[] = {
      {object_of(kMaxConfirmationDraftBytes), "ok"},
      {object_of(kMaxConfirmationDraftBytes + 1), "确认草稿超过 2MB 上限，请缩小单次批量范围"},
      {std::string(kMaxConfirmationDraftBytes + 1, '['), "确认草稿超过 2MB 上限，请缩小单次批量范围"},
      {"{}", "ok"},
      {" {\"a\":[1]}\r\n", "ok"},
      {"[]", "draftJson 必须是 JSON 对象"},
      {"null", "draftJson 必须是 JSON 对象"},
      {"\"x\"", "draftJson 必须是 JSON 对象"},
      {"{} x", "draftJson 不是有效 JSON: trailing characters at line 1 column 4"},
      {"{", "draftJson 不是有效 JSON: EOF while parsing an object at line 1 column 1"},
      // The shared JSON reader allows 127 levels; deeper drafts are refused.
      {nested(127), "draftJson 必须是 JSON 对象"},
      {nested(128), "draftJson 不是有效 JSON: recursion limit exceeded at line 1 column 128"},
      {nested(129), "draftJson 不是有效 JSON: recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) {
    // Shortened because some drafts are as long as the size limit and would flood the failure
    // output.
    SCOPED_TRACE(c.draft.substr(0, 40));
    EXPECT_EQ(error_of([&] { validate_confirmation_draft_json(c.draft); }), c.error);
  }
}

// JSONTestSuite as the oracle: every n_ case is refused as invalid JSON, and a y_ case passes
// exactly when its value is an object.
TEST(ConfirmationDraftTest, AgainstJsonTestSuite) {
  namespace fs = std::filesystem;
  const fs::path dir = tallow::testing::fixtures_dir() / "json" / "JSONTestSuite" / "test_parsing";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Binary mode hands the validator the exact bytes of the file, line endings and malformed text
    // included.
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string verdict = error_of([&] { validate_confirmation_draft_json(text); });
    // Files with other prefixes match neither branch and are merely run. They still prove
    // something, since error_of catches tallow::Error alone and another exception would fail the
    // test.
    if (name.starts_with("n_")) {
      EXPECT_THAT(verdict, ::testing::StartsWith("draftJson 不是有效 JSON: ")) << name;
    }
    if (name.starts_with("y_")) {
      // The file name promises an object only for the y_object group. For the rest either verdict
      // is right, depending on the value inside, but a parse error is not.
      if (name.starts_with("y_object")) {
        EXPECT_EQ(verdict, "ok") << name;
      } else {
        EXPECT_TRUE(verdict == "ok" || verdict == "draftJson 必须是 JSON 对象") << name << verdict;
      }
    }
    ++seen;
  }
  // Without this floor an empty directory would pass, because the loop would check nothing.
  EXPECT_GT(seen, 300);
}

// The offset is applied and the result written in UTC: 08:00 at +08:00 becomes 00:00 at +00:00. A
// half second is written with three digits, as .500, and a whole second has no fraction.
TEST(ConfirmationExpiryTest, StoredAsTheSameInstantInTheStoredForm) {
  EXPECT_EQ(normalize_confirmation_expiry("2030-01-01T08:00:00+08:00"), "2030-01-01T00:00:00+00:00");
  EXPECT_EQ(normalize_confirmation_expiry("2030-01-01T00:00:00.5Z"),
            "2030-01-01T00:00:00.500+00:00");
  // Besides plain nonsense these are a date without a time, a time without an offset and a day
  // that does not exist. The refused value is echoed, so for the empty string the message ends
  // right after the colon and space.
  for (const char* bad : {"", "2030-01-01", "2030-01-01T00:00:00", "soon", "2030-02-30T00:00:00Z"}) {
    EXPECT_EQ(error_of([&] { normalize_confirmation_expiry(bad); }),
              std::string("expiresAt 不是有效的 RFC 3339 时间: ") + bad);
  }
}

// Members are initialised in the order written, and each depends on earlier ones: the builder
// needs the connection, the files need the builder and the workspace. Keep that order when adding
// members.
struct RequestFixture : ::testing::Test {
  sqlite::Connection conn = db::open_in_memory_database();
  testing::CatalogueBuilder catalogue{conn, "/nonexistent-profile"};
  std::string ws = catalogue.workspace("W");
  std::string other_ws = catalogue.workspace("V");
  std::string source = catalogue.file(ws, std::nullopt, "a.pdf");
  std::string table = catalogue.file(ws, std::nullopt, "t.xlsx");

  // The hash is what makes a run distinct here. Calling twice with the same hash while the first
  // run is still running hands back that run, even for another workspace, so tests needing several
  // runs use a new hash for each.
  ExtractionRun new_run(const std::string& hash, const std::string& workspace = "") {
    return create_or_restart_extraction_run(
               conn, {workspace.empty() ? ws : workspace, source, table, hash, "m", "r", "g", "p"})
        .run;
  }
  // Takes the attempt from the record passed in, not from the database, so a record read before a
  // restart yields parameters for the old attempt.
  CreateConfirmationRequestParams open_params(const ExtractionRun& run,
                                              const std::string& mode = "initial") {
    return {run.workspace_id, run.id, run.attempt_id, source, table, mode, "{\"rows\":[]}",
            std::nullopt, std::nullopt, std::nullopt};
  }
  // Reads the first column as a string. Callers wrap nullable columns in COALESCE, because in SQL
  // a single NULL turns a whole || chain into NULL.
  std::string text(const std::string& sql, const std::string& arg) {
    return conn.query_row(sql, [](sqlite::Statement& s) { return s.get<std::string>(0); }, arg);
  }
  // Joins status, phase, mode, request id and superseded run id with slashes, a dash standing for
  // NULL, so one comparison covers all five.
  std::string run_state(const std::string& id) {
    return text(
        "SELECT status || '/' || phase || '/' || operation_mode || '/' || "
        "COALESCE(confirmation_request_id, '-') || '/' || COALESCE(supersedes_run_id, '-') "
        "FROM data_table_extraction_runs WHERE id = ?1",
        id);
  }
  std::string request_state(const std::string& id) {
    return text(
        "SELECT status || '/' || COALESCE(cancelled_at, '-') FROM "
        "data_table_confirmation_requests WHERE id = ?1",
        id);
  }
  // A dump of both tables, compared before and after a refused call. Rows are ordered by id to
  // keep the text stable, and NULL is written differently from an empty string so that a change
  // between the two shows.
  std::string all_rows() {
    std::string out;
    for (const char* sql : {"SELECT * FROM data_table_extraction_runs ORDER BY id",
                            "SELECT * FROM data_table_confirmation_requests ORDER BY id"}) {
      sqlite::Statement s = conn.prepare(sql);
      while (s.step()) {
        for (int c = 0; c < s.column_count(); ++c) {
          switch (s.column_type(c)) {
            case sqlite::ValueType::Null:
              out += "<null>";
              break;
            case sqlite::ValueType::Integer:
              out += std::to_string(s.get<std::int64_t>(c));
              break;
            default:
              out += s.get<std::string>(c);
          }
          out += '|';
        }
        out += '\n';
      }
    }
    return out;
  }
};

TEST_F(RequestFixture, OpeningChecksInOrderAndChangesNothingWhenRefused) {
  const ExtractionRun run = new_run("h");
  using Edit = std::function<void(CreateConfirmationRequestParams&)>;
  struct Case {
    Edit edit;
    std::string error;
  };
  // The second case leaves two ids blank and expects the attempt id to be named, which fixes the
  // order of the checks. The mode is matched exactly, with neither case folding nor trimming,
  // hence the two spaces in the expected text for " initial".
  const Case cases[] = {
      {[](auto& p) { p.workspace_id = " \u3000\t"; }, "workspaceId 不能为空"},
      {[](auto& p) { p.attempt_id = ""; p.data_table_resource_id = ""; }, "attemptId 不能为空"},
      {[](auto& p) { p.data_table_resource_id = "\u3000"; }, "dataTableResourceId 不能为空"},
      {[](auto& p) { p.operation_mode = "Initial"; }, "无效 operationMode: Initial"},
      {[](auto& p) { p.operation_mode = " initial"; }, "无效 operationMode:  initial"},
      {[](auto& p) { p.draft_json = "[]"; }, "draftJson 必须是 JSON 对象"},
      {[](auto& p) { p.expires_at = ""; }, "expiresAt 不是有效的 RFC 3339 时间: "},
      {[](auto& p) { p.extraction_run_id = "nope"; }, "抽取 run 不存在"},
      {[](auto& p) { p.attempt_id = "old"; }, "抽取 run 已完成或 attempt 已过期，不能创建确认请求"},
      {[](auto& p) { p.source_file_resource_id = "other"; },
       "确认请求的来源文件或目标数据表与 run 不一致"},
  };
  // Since no refusal may change a row, all cases can share this one run and this one dump.
  const std::string before = all_rows();
  for (const Case& c : cases) {
    // Built anew for each case so that the edits do not add up.
    CreateConfirmationRequestParams p = open_params(run);
    c.edit(p);
    EXPECT_EQ(error_of([&] { open_confirmation_request(conn, p); }), c.error);
    EXPECT_EQ(all_rows(), before);
  }
  // A finished run is refused before its file and table are compared.
  conn.execute("UPDATE data_table_extraction_runs SET status = 'succeeded'");
  // The attempt still matches, so it is the succeeded status alone that brings the refusal.
  CreateConfirmationRequestParams p = open_params(run);
  p.source_file_resource_id = "other";
  EXPECT_EQ(error_of([&] { open_confirmation_request(conn, p); }),
            "抽取 run 已完成或 attempt 已过期，不能创建确认请求");
}

// A second opening for the same attempt returns the same request with a new draft and expiry. Its
// workspace, mode and creation time stay as they were, while the run itself takes over the new
// mode.
TEST_F(RequestFixture, ReopeningKeepsTheRequestAndReplacesTheDraft) {
  const ExtractionRun earlier = new_run("h0");
  // The completion times are set by hand to 2001 and 2002 so that the two finished runs have a
  // definite order; real timestamps taken this close together might not. The new run must name the
  // later one as superseded.
  conn.execute(
      "UPDATE data_table_extraction_runs SET status = 'succeeded', completed_at = '2001' "
      "WHERE id = ?1",
      earlier.id);
  const ExtractionRun later = new_run("h1");
  conn.execute(
      "UPDATE data_table_extraction_runs SET status = 'succeeded', completed_at = '2002' "
      "WHERE id = ?1",
      later.id);
  const ExtractionRun run = new_run("h");
  // Read before the request is opened, so the default expiry can be measured from it: 7 days of
  // 86400 seconds make 604800, with five seconds allowed for the clock moving on.
  const base::Timestamp now = base::system_clock().now();
  const ConfirmationRequest first = open_confirmation_request(conn, open_params(run));
  EXPECT_THAT(first.id, ::testing::MatchesRegex("confirmation-[0-9a-f-]{36}"));
  EXPECT_EQ(first.status, "pending");
  // The default expiry is a week on.
  const auto expiry = base::parse_rfc3339(*first.expires_at);
  ASSERT_TRUE(expiry.has_value());
  EXPECT_NEAR(static_cast<double>(expiry->seconds - now.seconds), 604800.0, 5.0);
  EXPECT_EQ(run_state(run.id), "running/awaiting_confirmation/initial/" + first.id + "/" + later.id);

  CreateConfirmationRequestParams again = open_params(run, "reextract");
  // A foreign workspace id is not refused here; it is disregarded, as the check on workspace_id
  // further down shows.
  again.workspace_id = other_ws;
  again.draft_json = "{\"v\":2}";
  again.expires_at = "2030-01-01T08:00:00+08:00";
  const ConfirmationRequest second = open_confirmation_request(conn, again);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.workspace_id, ws);
  // The request keeps its first mode although the run switches to "reextract", so code that needs
  // the current mode has to look at the run.
  EXPECT_EQ(second.operation_mode, "initial");
  EXPECT_EQ(second.draft_json, "{\"v\":2}");
  EXPECT_EQ(second.expires_at, "2030-01-01T00:00:00+00:00");
  EXPECT_EQ(run_state(run.id),
            "running/awaiting_confirmation/reextract/" + first.id + "/" + later.id);
  EXPECT_EQ(load_confirmation_request(conn, first.id), second);
  // An empty id is simply not found; loading does not refuse blank ids as saving does.
  EXPECT_EQ(load_confirmation_request(conn, ""), std::nullopt);
}

// Both calls need a pending request and its own attempt id. A missing request, a closed one and a
// wrong attempt share one text per call, so a caller cannot tell them apart.
TEST_F(RequestFixture, SavingAndCancellingNeedThePendingAttempt) {
  const ExtractionRun run = new_run("h");
  const ConfirmationRequest request = open_confirmation_request(conn, open_params(run));
  EXPECT_EQ(error_of([&] { save_confirmation_draft(conn, {request.id, "x", "{}"}); }),
            "确认请求不存在、已提交或 attempt 已过期");
  // The attempt is wrong here too, yet the blank id is reported, so that check runs before the
  // request is looked up.
  EXPECT_EQ(error_of([&] { save_confirmation_draft(conn, {" ", "x", "{}"}); }), "id 不能为空");
  EXPECT_EQ(error_of([&] { save_confirmation_draft(conn, {request.id, run.attempt_id, "1"}); }),
            "draftJson 必须是 JSON 对象");
  EXPECT_EQ(save_confirmation_draft(conn, {request.id, run.attempt_id, "{\"d\":1}"}).draft_json,
            "{\"d\":1}");
  EXPECT_EQ(error_of([&] { cancel_confirmation_request(conn, request.id, "x"); }),
            "确认请求不存在、已处理或 attempt 已过期");
  const ConfirmationRequest cancelled = cancel_confirmation_request(conn, request.id, run.attempt_id);
  EXPECT_EQ(cancelled.status, "cancelled");
  // One timestamp serves both columns, so cancelling counts as the last update.
  EXPECT_EQ(cancelled.cancelled_at, cancelled.updated_at);
  // The first 19 characters are the status and the phase, 9 + 1 + 9, which cuts off the mode and
  // the generated ids.
  EXPECT_EQ(run_state(run.id).substr(0, 19), "cancelled/cancelled");
  // From here on the attempt id is right and the closed status alone must stop both calls, without
  // touching a row.
  const std::string before = all_rows();
  EXPECT_EQ(error_of([&] { cancel_confirmation_request(conn, request.id, run.attempt_id); }),
            "确认请求不存在、已处理或 attempt 已过期");
  EXPECT_EQ(error_of([&] { save_confirmation_draft(conn, {request.id, run.attempt_id, "{}"}); }),
            "确认请求不存在、已提交或 attempt 已过期");
  EXPECT_EQ(all_rows(), before);
}

// The passes are not called first but triggered by the listing, and the states they leave behind
// are then read row by row.
TEST_F(RequestFixture, ExpiryAndReconciliationPasses) {
  // Four runs: overdue, restarted under a new attempt, invalidated, and a run left in
  // "committing" by a restored commit.
  const ExtractionRun overdue = new_run("h1");
  CreateConfirmationRequestParams p = open_params(overdue);
  // Opening accepts an expiry in the past, which gives an overdue request without waiting.
  p.expires_at = "2000-01-01T00:00:00Z";
  const std::string overdue_request = open_confirmation_request(conn, p).id;

  const ExtractionRun restarted = new_run("h2");
  const std::string stale_request = open_confirmation_request(conn, open_params(restarted)).id;
  // Stands in for a restart: the run is still running, but the request now carries an attempt the
  // run has left behind.
  conn.execute("UPDATE data_table_extraction_runs SET attempt_id = 'new' WHERE id = ?1",
               restarted.id);

  const ExtractionRun invalidated = new_run("h3");
  const std::string invalid_request = open_confirmation_request(conn, open_params(invalidated)).id;
  conn.execute("UPDATE data_table_extraction_runs SET status = 'invalidated' WHERE id = ?1",
               invalidated.id);

  const ExtractionRun committing = new_run("h4");
  const std::string retry_request = open_confirmation_request(conn, open_params(committing)).id;
  // No journal row exists for this run, so nothing marks the commit as unfinished and the run may
  // be offered for confirmation again.
  conn.execute("UPDATE data_table_extraction_runs SET phase = 'committing' WHERE id = ?1",
               committing.id);

  // Another workspace's overdue request waits for its own listing.
  const ExtractionRun foreign = new_run("h5", other_ws);
  CreateConfirmationRequestParams fp = open_params(foreign);
  fp.expires_at = "2000-01-01T00:00:00Z";
  const std::string foreign_request = open_confirmation_request(conn, fp).id;

  // Four requests of this workspace were pending before the call and one comes back, so the passes
  // run before the rows are selected.
  const auto listed = list_confirmation_requests(conn, {ws, std::nullopt, std::nullopt,
                                                        std::string("pending"), std::nullopt});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, retry_request);
  // An expired request gets no cancelled_at; that column is filled for the stale one below, whose
  // value starts with the 2 of the year.
  EXPECT_EQ(request_state(overdue_request), "expired/-");
  EXPECT_EQ(run_state(overdue.id).substr(0, 15), "cancelled/expir");
  EXPECT_THAT(request_state(stale_request), ::testing::StartsWith("cancelled/2"));
  // Closing a stale request leaves its run alone, since a newer attempt now owns it.
  EXPECT_EQ(run_state(restarted.id).substr(0, 7), "running");
  EXPECT_EQ(request_state(invalid_request), "expired/-");
  EXPECT_EQ(run_state(committing.id).substr(0, 29), "running/awaiting_confirmation");
  EXPECT_EQ(request_state(foreign_request), "pending/-");

  // The listing has already done the work, so a second pass finds nothing to close or retry.
  EXPECT_EQ(reconcile_confirmation_state(conn, ws), (ConfirmationReconcileResult{0, 0}));
  EXPECT_EQ(error_of([&] { reconcile_confirmation_state(conn, " \u3000"); }),
            "workspaceId cannot be empty");
  // An unknown status is not an error here; it matches no row.
  EXPECT_EQ(list_confirmation_requests(conn, {ws, std::nullopt, std::nullopt,
                                              std::string("open"), std::nullopt})
                .size(),
            0u);
  // A limit of zero is raised to one: four requests qualify and a single one is returned.
  EXPECT_EQ(list_confirmation_requests(conn, {ws, std::nullopt, std::nullopt, std::nullopt, 0u})
                .size(),
            1u);
  // All four requests of this workspace, open or closed. The one from the other workspace stays
  // out.
  EXPECT_EQ(list_confirmation_requests(conn, {ws, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt})
                .size(),
            4u);
}

TEST_F(RequestFixture, AnUnfinishedJournalKeepsTheRunOutOfTheRetry) {
  const ExtractionRun run = new_run("h");
  const std::string request = open_confirmation_request(conn, open_params(run)).id;
  conn.execute(
      "INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id, "
      "attempt_id, data_table_resource_id, source_file_resource_id, status, created_at, "
      "updated_at) VALUES ('commit-journal-1', ?1, ?2, ?3, ?4, ?5, 'recovery_required', 't', 't')",
      request, run.id, run.attempt_id, table, source);
  // Without a WHERE clause this changes the whole table, which holds just the one run of this
  // test.
  conn.execute(
      "UPDATE data_table_extraction_runs SET phase = 'committing', "
      "commit_journal_id = 'commit-journal-1'");
  // Each of these statuses means the commit may still be in progress or half restored, so the run
  // stays in "committing" and its request is not closed.
  for (const char* status : {"preparing", "committing", "recovery_required"}) {
    conn.execute("UPDATE data_table_commit_journals SET status = ?1", status);
    EXPECT_EQ(reconcile_confirmation_state(conn, ws), (ConfirmationReconcileResult{0, 0}));
  }
  // Once the journal is restored the run counts as retryable, so the second number becomes 1 while
  // no request is closed.
  conn.execute("UPDATE data_table_commit_journals SET status = 'restored'");
  EXPECT_EQ(reconcile_confirmation_state(conn, ws), (ConfirmationReconcileResult{0, 1}));
}

}  // namespace
}  // namespace tallow::data_table
