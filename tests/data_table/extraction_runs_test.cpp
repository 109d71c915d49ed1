// Extraction runs: their records, the create / complete / invalidate / delete bodies, and a
// model-based run of random sequences with a checker after every step.
#include "data_table/extraction_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unicode.h"
#include "db/connection.h"
#include "json/reader.h"
#include "support/build_paths.h"
#include "support/catalogue_fixture.h"
#include "support/record_testing.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

using testing::expect_decode_cases;

// Tests extraction runs from their JSON records up to long random histories. A run is found by a
// key of files, hash and signatures, and each execution of it has its own attempt id; a writer
// must present the current one, so a worker from an earlier attempt can no longer change the
// result. The fixture gives every database test one table, two source files and helpers that read
// the tables directly. Fixed scenarios cover creating, completing, invalidating and deleting, and
// the last test mixes these at random and compares the database with a small model after each
// step.
TEST(ExtractionRunRecordsTest, Decoding) {
  const std::string eight = R"(["w","s","t","h","m","r","g","p"])";
  // Unknown keys are skipped whatever they hold, which is why a key in the wrong case shows up as
  // a missing field. A wrong type is reported as soon as the value is read, before the absence of
  // other fields is noticed.
  expect_decode_cases<CreateExtractionRunParams>({
      {eight, "ok"},
      {R"({"workspaceId":"w","sourceFileResourceId":"s","dataTableResourceId":"t","fileHash":"h",)"
       R"("metaSignature":"m","recognitionSignature":"r","strategySignature":"g",)"
       R"("pipelineVersion":"p","note":{"x":1}})",
       "ok"},
      {R"(["w","s","t","h","m","r","g"])",
       "invalid length 7, expected struct CreateExtractionRunParams with 8 elements"},
      {R"(["w","s","t","h","m","r","g","p","x"])",
       "invalid length 9, expected fewer elements in array"},
      {R"({"workspaceId":"w"})", "missing field `sourceFileResourceId`"},
      {R"({"sourceFileResourceId":"s","workspaceId":1})",
       "invalid type: integer `1`, expected a string"},
      {R"(null)", "invalid type: null, expected struct CreateExtractionRunParams"},
      {R"("w")", "invalid type: string \"w\", expected struct CreateExtractionRunParams"},
      {R"({"workspaceid":"w"})", "missing field `workspaceId`"},
  });
  // The cache key has no workspace, hence seven fields. An empty hash decodes; the reader does not
  // look for blank values.
  expect_decode_cases<ExtractionRunCacheKey>({
      {R"(["s","t","","m","r","g","p"])", "ok"},
      {R"(["s","t","h","m","r","g"])",
       "invalid length 6, expected struct ExtractionRunCacheKey with 7 elements"},
  });
  // In an object, optional keys may be absent or null. In an array every position has to be
  // filled, so three values are refused although only the first one is required.
  expect_decode_cases<InvalidateExtractionRunsParams>({
      {R"({"workspaceId":"w"})", "ok"},
      {R"({"workspaceId":"w","dataTableResourceId":null,"fileHash":""})", "ok"},
      {R"(["w",null,null,null,null,null,null,null])", "ok"},
      {R"(["w",null,null])",
       "invalid length 3, expected struct InvalidateExtractionRunsParams with 8 elements"},
      {R"({"workspaceId":"w","fileHash":5})", "invalid type: integer `5`, expected a string"},
  });
  // The largest u32 is 4294967295, so the value tried here is one too many. Numbers in quotes are
  // not converted.
  expect_decode_cases<ListExtractionRunsParams>({
      {R"({"workspaceId":"w","limit":0})", "ok"},
      {R"({"workspaceId":"w","limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"workspaceId":"w","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"workspaceId":"w","limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"workspaceId":"w","limit":"3"})", "invalid type: string \"3\", expected u32"},
      {R"(["w",null,null,null,null])", "ok"},
      {R"(["w",null,null,null])",
       "invalid length 4, expected struct ListExtractionRunsParams with 5 elements"},
  });
  // The row count is a signed 64-bit number, and 9223372036854775808 is one above its maximum. A
  // count of -1 decodes and is refused later, when the attempt is completed. The result is a
  // string that contains JSON, not a nested JSON value.
  expect_decode_cases<UpdateExtractionRunParams>({
      {R"({"id":"i","attemptId":"a","status":null,"rowCount":3})", "ok"},
      {R"({"id":"i","attemptId":"a","rowCount":3.0})",
       "invalid type: floating point `3.0`, expected i64"},
      {R"({"id":"i","attemptId":"a","rowCount":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"i","attemptId":"a","rowCount":-1})", "ok"},
      {R"({"id":"i","attemptId":"a","resultJson":{}})", "invalid type: map, expected a string"},
      {R"({"id":"i","attemptId":"a","resultJson":"{}"})", "ok"},
      {R"({"id":"i"})", "missing field `attemptId`"},
      {R"(["i","a",null,null,null,null,null])", "ok"},
      {R"(["i","a",null,null,null,null])",
       "invalid length 6, expected struct UpdateExtractionRunParams with 7 elements"},
  });
  // Null and absent read the same, so an update cannot clear a stored value by sending null.
  EXPECT_EQ(json::from_value<UpdateExtractionRunParams>(
                json::parse(R"({"id":"i","attemptId":"a","status":null})")),
            json::from_value<UpdateExtractionRunParams>(json::parse(R"({"id":"i","attemptId":"a"})")));
}

TEST(ExtractionRunRecordsTest, RunIsWrittenWithEveryKeyInOrder) {
  ExtractionRun run{"extraction-run-1", "w", "s", "t", "h", "m", "r", "g", "p", "a", "running",
                    std::nullopt, "{}", std::nullopt, 0, "t0", std::nullopt, std::nullopt, "t1"};
  EXPECT_EQ(json::to_text(ExtractionRunLease{run, true}),
            R"({"run":{"id":"extraction-run-1","workspaceId":"w","sourceFileResourceId":"s",)"
            R"("dataTableResourceId":"t","fileHash":"h","metaSignature":"m",)"
            R"("recognitionSignature":"r","strategySignature":"g","pipelineVersion":"p",)"
            R"("attemptId":"a","status":"running","resultJson":null,"evidenceJson":"{}",)"
            R"("errorMessage":null,"rowCount":0,"startedAt":"t0","completedAt":null,)"
            R"("invalidatedAt":null,"updatedAt":"t1"},"acquired":true})");
  // An absent run is written as null and an empty list as an empty array, so the two stay distinct
  // for callers.
  EXPECT_EQ(json::to_text(std::optional<ExtractionRun>{}), "null");
  EXPECT_EQ(json::to_text(std::vector<ExtractionRun>{}), "[]");
}

TEST(ExtractionRunRecordsTest, OneJsonValueCheck) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Exactly one JSON value is allowed, with white space round it. Any kind of value will do,
  // unlike confirmation drafts, which must be objects. A second value, trailing text and an empty
  // string are refused.
  for (const Case& c : std::initializer_list<Case>{{"null", true},
                                                   {"[1]", true},
                                                   {" {\"a\":1}\n", true},
                                                   {"\"x\"", true},
                                                   {"{", false},
                                                   {"[1] [2]", false},
                                                   {"1 x", false},
                                                   {"", false},
                                                   {"NaN", false}}) {
    SCOPED_TRACE(c.text);
    if (c.valid) {
      EXPECT_NO_THROW(validate_optional_json_text(std::string(c.text), "resultJson"));
    } else {
      try {
        validate_optional_json_text(std::string(c.text), "resultJson");
        // Reached when nothing was thrown. Without it a wrongly accepted text would go unnoticed,
        // since the check in the handler would never run.
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("resultJson 不是有效 JSON: "));
      }
    }
  }
  // An absent value is not checked at all, whereas an empty string is refused above.
  EXPECT_NO_THROW(validate_optional_json_text(std::nullopt, "resultJson"));
}

// JSONTestSuite as the oracle of "one JSON value": every y_ case passes, every n_ case is refused
// with the key's text, and each i_ case gets the verdict recorded here (true: accepted).
TEST(ExtractionRunRecordsTest, OneJsonValueAgainstJsonTestSuite) {
  namespace fs = std::filesystem;
  // The included file supplies the entries of this initialiser, each a file name and the expected
  // verdict.
  const std::map<std::string, bool> implementation_defined = {
#include "extraction_runs_i_cases.inc"
  };
  const fs::path dir = tallow::testing::fixtures_dir() / "json" / "JSONTestSuite" / "test_parsing";
  std::string verdicts;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Read in binary so that malformed bytes and line endings reach the check as they are stored.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool accepted = true;
    try {
      validate_optional_json_text(text, "evidenceJson");
    } catch (const Error& e) {
      accepted = false;
      EXPECT_THAT(e.what(), ::testing::StartsWith("evidenceJson 不是有效 JSON: ")) << name;
    }
    if (name.starts_with("y_")) {
      EXPECT_TRUE(accepted) << name;
    }
    if (name.starts_with("n_")) {
      EXPECT_FALSE(accepted) << name;
    }
    if (name.starts_with("i_")) {
      // A file missing from the table fails as well as one with another verdict. The failure
      // message is printed as a finished table entry, so a new case can be copied into the
      // included list once its verdict has been judged.
      const auto it = implementation_defined.find(name);
      EXPECT_TRUE(it != implementation_defined.end() && it->second == accepted)
          << "{\"" << name << "\", " << (accepted ? "true" : "false") << "},";
    }
    ++seen;
  }
  // Makes sure the directory really held the suite; a loop over no files would pass.
  EXPECT_GT(seen, 300);
}

// Compares through what(), and catches Error alone, so any other exception still fails the calling
// test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "ok";
}

// Two sources and one table, so runs in these tests differ by source or by hash. The members build
// on each other and must stay in this order.
struct RunsFixture : ::testing::Test {
  sqlite::Connection conn = db::open_in_memory_database();
  testing::CatalogueBuilder catalogue{conn, "/nonexistent-profile"};
  std::string ws = catalogue.workspace("W");
  std::string other_ws = catalogue.workspace("V");
  std::vector<std::string> sources{catalogue.file(ws, std::nullopt, "a.pdf"),
                                   catalogue.file(ws, std::nullopt, "b.pdf")};
  std::string table = catalogue.file(ws, std::nullopt, "t.xlsx");

  // Signatures and pipeline version are constant, which leaves source and hash to decide whether
  // two calls mean the same run. The workspace is not part of that key.
  CreateExtractionRunParams create_params(const std::string& source, const std::string& hash,
                                          const std::string& workspace = "") {
    return {workspace.empty() ? ws : workspace, source, table, hash, "m", "r", "g", "p"};
  }
  // Every row of the run and request tables, as text, to tell whether a refused write changed
  // anything.
  std::string snapshot() {
    // Result versions are included too, so a refused completion that still left a version behind
    // would be caught.
    std::string out;
    for (const char* sql :
         {"SELECT * FROM data_table_extraction_runs ORDER BY id",
          "SELECT * FROM data_table_confirmation_requests ORDER BY id",
          "SELECT * FROM data_table_extraction_result_versions ORDER BY id"}) {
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
  // Writes the row directly instead of opening the request, so the run's phase and its link to the
  // request stay untouched and nothing checks whether the run is still running. The attempt comes
  // from the record passed in.
  void open_request(const ExtractionRun& run, const std::string& id) {
    conn.execute(
        "INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, "
        "attempt_id, source_file_resource_id, data_table_resource_id, draft_json, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '{}', 't', 't')",
        id, run.workspace_id, run.id, run.attempt_id, run.source_file_resource_id,
        run.data_table_resource_id);
  }
  // Status and cancellation time in one text: "expired/-" means closed without being cancelled.
  std::string request_status(const std::string& id) {
    return conn.query_row(
        "SELECT status || '/' || COALESCE(cancelled_at, '-') FROM data_table_confirmation_requests "
        "WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
  }
};

TEST_F(RunsFixture, CreateChecksBlankValuesInOrderAndStoresThemUntrimmed) {
  auto p = create_params(sources[0], "   ");
  EXPECT_EQ(error_of([&] { create_or_restart_extraction_run(conn, p); }), "fileHash 不能为空");
  // The hash is still blank, so the changed message shows that the workspace is checked first.
  p.workspace_id = "\u3000";
  EXPECT_EQ(error_of([&] { create_or_restart_extraction_run(conn, p); }), "workspaceId 不能为空");
  // Blank checks do not trim what is stored: the hash keeps its spaces.
  p = create_params(sources[0], " h ");
  const auto lease = create_or_restart_extraction_run(conn, p);
  EXPECT_EQ(lease.run.file_hash, " h ");
  EXPECT_THAT(lease.run.id, ::testing::StartsWith("extraction-run-"));
  EXPECT_EQ(lease.run.attempt_id.size(), 36u);
  // The refusal comes from the database itself, so this also shows that foreign keys are enforced
  // on the connection, which SQLite by default leaves off.
  EXPECT_THAT(error_of([&] { create_or_restart_extraction_run(conn, create_params("nope", "h")); }),
              ::testing::StartsWith("创建抽取 run 失败: FOREIGN KEY constraint failed"));
}

// The Unicode Character Database as the oracle of "blank": a value made of White_Space code
// points is blank, a value holding any other code point is not (U+200B and U+FEFF among them).
TEST_F(RunsFixture, BlankMeansWhiteSpaceOfTheCharacterDatabase) {
  // The test needs the Unicode data file installed on the machine and stops here without it.
  std::ifstream in("/usr/share/unicode/PropList.txt");
  ASSERT_TRUE(in) << "unicode-data is not installed";
  std::set<char32_t> white;
  for (std::string line; std::getline(in, line);) {
    // Wanted lines hold a code point or a range, then a semicolon and the property name; the rest
    // of the file describes other properties.
    if (line.find("; White_Space") == std::string::npos) continue;
    const std::size_t dots = line.find("..");
    // Dots after the semicolon belong to the remark at the end of the line, so they count as a
    // range only before it. For 0009..000D the first number is 9 and the last 13, which adds five
    // code points; stoul stops by itself at the first character that is not a hex digit.
    const char32_t first = static_cast<char32_t>(std::stoul(line, nullptr, 16));
    const char32_t last =
        dots != std::string::npos && dots < line.find(';')
            ? static_cast<char32_t>(std::stoul(line.substr(dots + 2), nullptr, 16))
            : first;
    for (char32_t c = first; c <= last; ++c) white.insert(c);
  }
  // Checks the parsing above: a wrongly read file would otherwise leave a smaller set, and the
  // loops below would test less without saying so.
  ASSERT_EQ(white.size(), 25u);
  std::string all_white;
  for (char32_t c : white) base::append_utf8(c, all_white);
  auto p = create_params(sources[0], all_white);
  EXPECT_EQ(error_of([&] { create_or_restart_extraction_run(conn, p); }), "fileHash 不能为空");
  // Each code point is also tried alone, doubled, so that a single one wrongly taken as visible is
  // named in hex.
  for (char32_t c : white) {
    std::string value;
    base::append_utf8(c, value);
    p.file_hash = value + value;
    EXPECT_EQ(error_of([&] { create_or_restart_extraction_run(conn, p); }), "fileHash 不能为空")
        << std::hex << static_cast<std::uint32_t>(c);
  }
  // These look empty or nearly so, but are not white space in the database, which the assertion
  // confirms first. One of them at the end of an otherwise blank value is enough to have it
  // accepted, and as every value is a new hash, each call creates a run.
  for (char32_t c : {U'\u200B', U'\uFEFF', U'\u180E', U'\u2060', U'x'}) {
    ASSERT_EQ(white.count(c), 0u);
    std::string value;
    base::append_utf8(c, value);
    p.file_hash = all_white + value;
    EXPECT_EQ(error_of([&] { create_or_restart_extraction_run(conn, p); }), "ok")
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST_F(RunsFixture, AttemptLifecycleAndLateWriters) {
  const auto first = create_or_restart_extraction_run(conn, create_params(sources[0], "h"));
  // "Acquired" tells the caller that this attempt is its own to carry out; false means the run is
  // handed back and somebody else has it or has finished it.
  ASSERT_TRUE(first.acquired);
  // Same key from another workspace: handed back, workspace kept.
  const auto again = create_or_restart_extraction_run(conn, create_params(sources[0], "h", other_ws));
  EXPECT_FALSE(again.acquired);
  // The comparison covers all fields, the update time included, so asking for a busy run changes
  // nothing in it.
  EXPECT_EQ(again.run, first.run);

  // A base that names the right attempt but no status. It is itself refused, which is what the
  // case with the empty edit checks.
  UpdateExtractionRunParams u{first.run.id, first.run.attempt_id, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt};
  const std::string before = snapshot();
  struct Refusal {
    std::function<void(UpdateExtractionRunParams&)> edit;
    const char* message;
  };
  // Most edits leave the status unset, which is a fault of its own, yet the edited field is
  // reported. So values, existence and attempt are all checked before the rule on final statuses.
  // "done" is no status at all and gets another text than "running" and "invalidated", which exist
  // but cannot end an attempt.
  for (const Refusal& r : std::initializer_list<Refusal>{
           {[](auto& p) { p.id = " "; }, "id 不能为空"},
           {[](auto& p) { p.attempt_id = ""; }, "attemptId 不能为空"},
           {[](auto& p) { p.status = "done"; }, "无效抽取状态: done"},
           {[](auto& p) { p.row_count = -1; }, "rowCount 不能小于 0"},
           {[](auto& p) { p.status = "succeeded", p.evidence_json = "{"; },
            "evidenceJson 不是有效 JSON: "},
           {[](auto& p) { p.id = "missing"; }, "抽取 run 不存在"},
           {[](auto& p) { p.attempt_id = "other"; },
            "抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新"},
           {[](auto&) {}, "running run 只能完成为 succeeded/failed/cancelled"},
           {[](auto& p) { p.status = "invalidated"; },
            "running run 只能完成为 succeeded/failed/cancelled"},
           {[](auto& p) { p.status = "running"; },
            "running run 只能完成为 succeeded/failed/cancelled"},
       }) {
    UpdateExtractionRunParams p = u;
    r.edit(p);
    EXPECT_THAT(error_of([&] { complete_extraction_run_attempt(conn, p); }),
                ::testing::StartsWith(r.message));
    EXPECT_EQ(snapshot(), before);
    // A refusal must not leave a transaction open, or later statements on this connection would
    // silently become part of it.
    EXPECT_TRUE(conn.is_autocommit());
  }

  // Gives the attempt a pending request, so that the completion below has something to close.
  open_request(first.run, "req-1");
  u.status = "failed";
  u.result_json = "[1]";
  u.row_count = 4;
  const ExtractionRun failed = complete_extraction_run_attempt(conn, u);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.row_count, 4);
  // Run and request get the same moment: the next check expects the request's cancellation time to
  // equal the run's completion time.
  EXPECT_EQ(failed.completed_at, failed.updated_at);
  EXPECT_EQ(request_status("req-1"), "cancelled/" + *failed.completed_at);
  // A second completion of the same attempt is the late writer.
  EXPECT_EQ(error_of([&] { complete_extraction_run_attempt(conn, u); }),
            "抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新");

  // A failed run with the same key is restarted, not duplicated. It keeps its id and workspace but
  // gets a new attempt, and the old output is cleared: the result is gone and the row count falls
  // from 4 to 0.
  const auto restarted = create_or_restart_extraction_run(conn, create_params(sources[0], "h"));
  EXPECT_TRUE(restarted.acquired);
  EXPECT_EQ(restarted.run.id, first.run.id);
  EXPECT_NE(restarted.run.attempt_id, first.run.attempt_id);
  EXPECT_EQ(restarted.run.workspace_id, ws);
  EXPECT_EQ(restarted.run.result_json, std::nullopt);
  EXPECT_EQ(restarted.run.completed_at, std::nullopt);
  EXPECT_EQ(restarted.run.row_count, 0);
  // The run is running again, so its status would allow a completion. It is the old attempt id
  // that shuts the late writer out.
  EXPECT_EQ(error_of([&] { complete_extraction_run_attempt(conn, u); }),
            "抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新");

  // An absent value keeps what is stored; success records a result version.
  UpdateExtractionRunParams ok{restarted.run.id, restarted.run.attempt_id, "succeeded", "{}",
                               std::nullopt, std::nullopt, 2};
  EXPECT_EQ(complete_extraction_run_attempt(conn, ok).status, "succeeded");
  // The failed attempt left no version, so the single one comes from this success.
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM data_table_extraction_result_versions"),
            1);
  // The key carries no workspace, so any caller with the same files and signatures finds this run.
  EXPECT_EQ(find_extraction_run_by_cache_key(
                conn, {sources[0], table, "h", "m", "r", "g", "p"}, RunStatusFilter::SucceededOnly)
                ->id,
            first.run.id);
  // A succeeded run is handed back rather than restarted, which is how a stored result gets
  // reused.
  EXPECT_FALSE(create_or_restart_extraction_run(conn, create_params(sources[0], "h")).acquired);
  // A key differing in one field is another run.
  auto other = create_params(sources[0], "h");
  other.pipeline_version = "p2";
  EXPECT_NE(create_or_restart_extraction_run(conn, other).run.id, first.run.id);
}

TEST_F(RunsFixture, InvalidationListingAndDeletion) {
  const auto a = create_or_restart_extraction_run(conn, create_params(sources[0], "h")).run;
  const auto b = create_or_restart_extraction_run(conn, create_params(sources[1], "h")).run;
  open_request(a, "req-a");
  // A hash alone is too wide a scope: either a source or a table must be named.
  InvalidateExtractionRunsParams scope{ws, std::nullopt, std::nullopt, "h", std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(error_of([&] { invalidate_extraction_runs_by_scope(conn, scope); }),
            "失效操作必须指定 sourceFileResourceId 或 dataTableResourceId");
  // An empty id counts as given and passes the scope check, but it matches no run, so nothing is
  // invalidated.
  scope.data_table_resource_id = "";
  EXPECT_EQ(invalidate_extraction_runs_by_scope(conn, scope), 0);
  scope.data_table_resource_id = table;
  scope.file_hash.reset();
  // The table is right but the workspace is not, and that is enough to spare both runs.
  scope.workspace_id = other_ws;
  EXPECT_EQ(invalidate_extraction_runs_by_scope(conn, scope), 0);
  scope.workspace_id = ws;
  EXPECT_EQ(invalidate_extraction_runs_by_scope(conn, scope), 2);
  // Runs already invalidated are not counted again, so repeating the call is harmless and returns
  // zero.
  EXPECT_EQ(invalidate_extraction_runs_by_scope(conn, scope), 0);
  // Invalidation expires a pending request and sets no cancellation time, whereas completing a run
  // cancels it.
  EXPECT_EQ(request_status("req-a"), "expired/-");
  // The attempt id is still the current one; the invalidated status alone refuses the completion.
  EXPECT_EQ(error_of([&] {
              complete_extraction_run_attempt(
                  conn, {a.id, a.attempt_id, "succeeded", std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt});
            }),
            "抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新");

  // As with confirmation requests, a limit of zero returns one row, although two match.
  ListExtractionRunsParams list{ws, std::nullopt, std::nullopt, "invalidated", 0};
  EXPECT_EQ(list_extraction_runs(conn, list).size(), 1u);
  list.limit = 100000;
  EXPECT_EQ(list_extraction_runs(conn, list).size(), 2u);
  list.status = "done";
  EXPECT_EQ(error_of([&] { list_extraction_runs(conn, list); }), "无效抽取状态: done");
  // An empty status is refused like an unknown one, whereas the empty source id below is an
  // ordinary filter that finds nothing.
  list.status = "";
  EXPECT_EQ(error_of([&] { list_extraction_runs(conn, list); }), "无效抽取状态: ");
  list.status.reset();
  list.source_file_resource_id = "";
  EXPECT_TRUE(list_extraction_runs(conn, list).empty());

  EXPECT_EQ(error_of([&] { delete_extraction_run(conn, " \t"); }), "id 不能为空");
  // A journal that is still committing protects its run: deletion is refused and the message names
  // the journal to recover first.
  conn.execute(
      "INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id, "
      "attempt_id, data_table_resource_id, source_file_resource_id, status, created_at, "
      "updated_at) VALUES ('commit-journal-1', 'req-a', ?1, ?2, ?3, ?4, 'committing', 't', 't')",
      a.id, a.attempt_id, table, sources[0]);
  EXPECT_EQ(error_of([&] { delete_extraction_run(conn, a.id); }),
            "抽取 run 有未完成的提交日志，请先恢复: commit-journal-1");
  // A restored journal no longer counts as unfinished and stops holding the run back.
  conn.execute("UPDATE data_table_commit_journals SET status = 'restored'");
  EXPECT_TRUE(delete_extraction_run(conn, a.id));
  // Deleting an unknown id is reported by the return value, not by an error.
  EXPECT_FALSE(delete_extraction_run(conn, a.id));
  // The run's request went with it, while the other run, loaded next, is untouched.
  EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM data_table_confirmation_requests"), 0);
  EXPECT_TRUE(load_extraction_run(conn, b.id).has_value());
  EXPECT_FALSE(load_extraction_run(conn, "").has_value());
}

// Random sequences of create, complete (current or stale attempt, any status), invalidate,
// delete and requests opened by direct insert, against a model of the runs; after every step the
// checker holds the invariants of the run books.
TEST_F(RunsFixture, ModelBasedSequencesKeepTheInvariants) {
  // What the database should hold for one key: the stable run id, the latest attempt and the
  // status. The source is kept to credit a success to the right version series.
  struct ModelRun {
    std::string id;
    std::string attempt;
    std::string status;
    std::string source;
  };
  const std::vector<std::string> hashes{"h1", "h2"};
  // Each execution takes another path. The trace prints the seed with any failure, and putting
  // that number here replays the same sequence.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // A number from 0 to n - 1. Zero must not be passed, because n - 1 would wrap around; callers
  // check for empty lists first.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

  std::map<std::string, ModelRun> model;  // by source + hash
  // Counted by source and not by run, since versions are numbered across all hashes of a source.
  // The count is not lowered when a run is invalidated or deleted, because its versions are
  // expected to remain.
  std::map<std::string, int> successes;   // by source: versions the pair must have
  // Entries stay after their run is deleted, so a stale completion may also aim at a run that no
  // longer exists.
  std::vector<std::pair<std::string, std::string>> old_attempts;  // (run id, attempt id)
  int request_number = 0;

  // The ASSERT checks leave just this lambda, not the test, so the step loop has to look for
  // failures itself.
  auto check = [&] {
    // Groups the runs by the seven key columns; any group of two or more would be a duplicate run
    // for one key.
    EXPECT_EQ(testing::query_count(
                  conn,
                  "SELECT COUNT(*) FROM (SELECT 1 FROM data_table_extraction_runs GROUP BY "
                  "source_file_resource_id, data_table_resource_id, file_hash, meta_signature, "
                  "recognition_signature, strategy_signature, pipeline_version HAVING COUNT(*) > 1)"),
              0);
    // Together with loading each modelled run below, an equal count proves that the table holds no
    // run the model does not know.
    EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM data_table_extraction_runs"),
              static_cast<std::int64_t>(model.size()));
    for (const auto& [key, m] : model) {
      const auto run = load_extraction_run(conn, m.id);
      ASSERT_TRUE(run.has_value()) << key;
      EXPECT_EQ(run->attempt_id, m.attempt) << key;
      EXPECT_EQ(run->status, m.status) << key;
    }
    // A pending request belongs to the current attempt of a running run.
    EXPECT_EQ(testing::query_count(
                  conn,
                  "SELECT COUNT(*) FROM data_table_confirmation_requests q "
                  "JOIN data_table_extraction_runs r ON r.id = q.extraction_run_id "
                  "WHERE q.status = 'pending' AND (r.status != 'running' "
                  "OR r.attempt_id != q.attempt_id)"),
              0);
    for (const std::string& source : sources) {
      const auto numbers = conn.query_map(
          "SELECT version_number, is_current FROM data_table_extraction_result_versions WHERE "
          "source_file_resource_id = ?1 ORDER BY version_number",
          [](sqlite::Statement& s) {
            return std::pair(s.get<std::int64_t>(0), s.get<std::int64_t>(1));
          },
          source);
      // Must stop here on a mismatch, so that the loop below compares a list of the right length.
      // Looking up a source that has had no success adds it with zero.
      ASSERT_EQ(numbers.size(), static_cast<std::size_t>(successes[source]));
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Versions count up from 1 without gaps, and the newest alone is current: after three
        // successes the rows are (1, 0), (2, 0) and (3, 1).
        EXPECT_EQ(numbers[i].first, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(numbers[i].second, i + 1 == numbers.size() ? 1 : 0);
      }
    }
  };

  // Two sources and two hashes give four keys, so 400 steps come back to each many times and reach
  // restarts, repeats and late writers.
  for (int step = 0; step < 400; ++step) {
    const std::string& source = sources[pick(sources.size())];
    const std::string& hash = hashes[pick(hashes.size())];
    const std::string key = source + "/" + hash;
    const auto found = model.find(key);
    // Six equally likely numbers, two of which create, so that the other operations usually find
    // runs to work on.
    switch (pick(6)) {
      case 0:
      case 1: {  // create
        const auto lease = create_or_restart_extraction_run(conn, create_params(source, hash));
        // A running or succeeded run is handed back. With any other status, or with no run at all,
        // the caller acquires a new attempt.
        if (found != model.end() &&
            (found->second.status == "running" || found->second.status == "succeeded")) {
          EXPECT_FALSE(lease.acquired);
          EXPECT_EQ(lease.run.attempt_id, found->second.attempt);
        } else {
          EXPECT_TRUE(lease.acquired);
          EXPECT_EQ(lease.run.status, "running");
          if (found != model.end()) {
            EXPECT_EQ(lease.run.id, found->second.id);
            EXPECT_NE(lease.run.attempt_id, found->second.attempt);
            // Has to happen before the model entry is overwritten below, since `found` points at
            // that same entry and the old attempt would be lost.
            old_attempts.emplace_back(found->second.id, found->second.attempt);
          }
          model[key] = {lease.run.id, lease.run.attempt_id, "running", source};
        }
        break;
      }
      case 2: {  // complete, with the current or a stale attempt and any status
        if (found == model.end()) break;
        // The first three may end an attempt. The others, including no status, must be refused
        // even for the current attempt.
        static const std::vector<std::optional<std::string>> statuses{
            "succeeded", "failed", "cancelled", "running", "invalidated", std::nullopt};
        const auto status = statuses[pick(statuses.size())];
        // About one completion in three uses an old attempt, once there is one to choose from.
        const bool stale = !old_attempts.empty() && pick(3) == 0;
        const auto [id, attempt] = stale ? old_attempts[pick(old_attempts.size())]
                                         : std::pair(found->second.id, found->second.attempt);
        // A stale attempt may belong to a different key than the one drawn, or to a deleted run,
        // so the target is searched by id and may stay null.
        const ModelRun* target = nullptr;
        for (const auto& [k, m] : model) {
          if (m.id == id) target = &m;
        }
        const bool may = target && target->attempt == attempt && target->status == "running" &&
                         (status == "succeeded" || status == "failed" || status == "cancelled");
        // Taken for every completion, because a refused one must leave all three tables exactly as
        // they were.
        const std::string before = snapshot();
        const std::string outcome = error_of([&] {
          complete_extraction_run_attempt(conn, {id, attempt, status, "{}", std::nullopt,
                                                 std::nullopt, 1});
        });
        if (may) {
          EXPECT_EQ(outcome, "ok");
          for (auto& [k, m] : model) {
            if (m.id == id) {
              m.status = *status;
              // A success adds a version to its source, and this is the one place where the
              // expected number grows.
              if (*status == "succeeded") ++successes[m.source];
            }
          }
        } else {
          EXPECT_NE(outcome, "ok");
          EXPECT_EQ(snapshot(), before);
        }
        break;
      }
      case 3: {  // invalidate by source or by table
        InvalidateExtractionRunsParams scope{ws, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        const bool by_source = pick(2) == 0;
        if (by_source) scope.source_file_resource_id = source;
        else scope.data_table_resource_id = table;
        // All modelled runs share one table, so that scope reaches each of them, while a source
        // scope reaches both of its hashes. Runs in any status but "invalidated" count, the
        // succeeded ones included.
        std::int64_t expected = 0;
        for (auto& [k, m] : model) {
          if ((!by_source || m.source == source) && m.status != "invalidated") {
            m.status = "invalidated";
            ++expected;
          }
        }
        EXPECT_EQ(invalidate_extraction_runs_by_scope(conn, scope), expected);
        break;
      }
      case 4: {  // delete
        if (found == model.end()) break;
        // Cannot be held up by an unfinished commit, since this test writes no journals.
        EXPECT_TRUE(delete_extraction_run(conn, found->second.id));
        model.erase(found);
        break;
      }
      case 5: {  // a confirmation request opened for the current attempt of a running run
        // The direct insert is not guarded, so the test itself has to respect the rule that a
        // pending request belongs to a running attempt.
        if (found == model.end() || found->second.status != "running") break;
        const auto run = load_extraction_run(conn, found->second.id);
        // Looks for a request of this attempt in any status, so an attempt gets at most one, in
        // line with opening, which reuses the request on a second call.
        if (testing::query_count(conn, "SELECT COUNT(*) FROM data_table_confirmation_requests "
                                       "WHERE extraction_run_id = '" + run->id +
                                           "' AND attempt_id = '" + run->attempt_id + "'") == 0) {
          // The counter goes up and is not reset, so request ids stay unique after their runs are
          // deleted.
          open_request(*run, "req-" + std::to_string(++request_number));
        }
        break;
      }
    }
    check();
    // Stops at the first broken step; later steps would run on a model that no longer matches and
    // bury the cause in further failures.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tallow::data_table
