// The extraction commands through the test host's HTTP bridge, as the interface reaches them:
// one file's road from its hash to a run, its rows, its history and the run's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>

#include "base/hash.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Finds the leftmost `"key":"value"` pair by regex, without parsing the JSON, so nesting is
// ignored. The quote in front of the key keeps `id` from matching inside `resource_id` or
// `attemptId`. Only non-empty string values match; numbers and null do not. With no match, `m[1]`
// is an unmatched group and the result is an empty string.
std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

// The steps share one host and build on each other's state, so their order matters: several
// commands are called twice, before and after the step that changes their answer.
TEST(TesthostExtractionTest, EveryExtractionCommandAnswersThroughTheBridge) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  // Bytes 37 and 80 are ASCII `%` and `P`, so the stored file holds the two characters that are
  // hashed below for the expected value.
  const std::string src = first(
      host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                          R"(","files":[{"fileName":"s.pdf","bytes":[37,80]}]}})"),
      "id");
  // This reply carries the new table's id under `resource_id`, where the workspace and import
  // replies use `id`.
  const std::string table = first(
      host.invoke("create_data_table",
                  R"({"params":{"workspaceId":")" + ws +
                      R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})"),
      "resource_id");
  // `first` reports a failure only as an empty string, so stop here before an empty id is spliced
  // into the requests below.
  ASSERT_FALSE(table.empty());
  const std::string hash = tallow::base::sha256_hex(std::string_view("%P"));

  EXPECT_EQ(host.invoke("compute_file_hash",
                        R"({"workspaceId":")" + ws + R"(","resourceId":")" + src + R"("})"),
            R"({"ok":true,"value":")" + hash + R"("})");
  // The lookup goes by workspace and id together: a real file id under another workspace is
  // reported as not found.
  EXPECT_EQ(host.invoke("compute_file_hash", R"({"workspaceId":"x","resourceId":")" + src + R"("})"),
            R"({"ok":false,"error":"compute_file_hash: resource not found: workspace=x, id=)" +
                src + R"("})");
  // A file with no recognition result yet is a success with null, not an error.
  EXPECT_EQ(host.invoke("get_recognition_result", R"({"resourceId":")" + src + R"("})"),
            R"({"ok":true,"value":null})");
  // Positional form: file id, summary, structured data, file hash. The structured data is JSON
  // text inside a JSON string, hence the backslashes, which the raw literal passes on unchanged.
  EXPECT_EQ(host.invoke("upsert_recognition_result",
                        R"({"params":[")" + src +
                            R"(","摘要","{\"extracted_fields\":[{\"field_name\":\"项目\",\"value\":\"房租\"}]}",")" +
                            hash + R"("]})"),
            R"({"ok":true,"value":null})");
  // `MatchesRegex` must match the whole reply, so literal braces are escaped and only the file id,
  // the structured data and the timestamps are left open. The hash is plain hex and can be spliced
  // into the pattern as it is.
  EXPECT_THAT(host.invoke("get_recognition_result", R"({"resourceId":")" + src + R"("})"),
              MatchesRegex(R"re(\{"ok":true,"value":\{"file_id":"[^"]+","summary":"摘要",)re"
                           R"re("structured_data":"\{.*\}","data_table_meta":null,"file_hash":")re" +
                           hash + R"re(","created_at":"[^"]+","updated_at":"[^"]+"\}\})re"));
  const std::string status_args =
      R"({"workspaceId":")" + ws + R"(","fileResourceId":")" + src + R"("})";
  // The hash stored with the recognition result equals the file's current one, so nothing has
  // changed. A recognition result alone does not count as an extraction.
  EXPECT_EQ(host.invoke("check_extraction_status", status_args),
            R"({"ok":true,"value":{"already_extracted":false,"file_hash_changed":false,"stored_hash":")" +
                hash + R"(","current_hash":")" + hash + R"("}})");

  // Seven quoted strings joined by commas, without brackets. Creating a run puts the workspace id
  // in front of them, while the cache lookup wraps them as they are, so both calls are sure to use
  // the same key.
  const std::string key = R"(")" + src + R"(",")" + table + R"(",")" + hash + R"(","m","r","g","p")";
  const std::string lease =
      host.invoke("create_data_table_extraction_run", R"({"params":[")" + ws + R"(",)" + key + "]}");
  EXPECT_THAT(lease, HasSubstr(R"("status":"running","resultJson":null)"));
  EXPECT_THAT(lease, HasSubstr(R"("acquired":true})"));
  // The attempt id goes with the run id in each update; the run id alone is not enough.
  const std::string run = first(lease, "id");
  const std::string attempt = first(lease, "attemptId");
  // The run exists under this key but is still running, so the cache has nothing to offer yet.
  EXPECT_EQ(host.invoke("lookup_data_table_extraction_cache", "{\"params\":[" + key + "]}"),
            R"({"ok":true,"value":null})");
  // An update with the wrong attempt id is refused and leaves the run open; the update with the
  // right one still succeeds below.
  EXPECT_EQ(host.invoke("update_data_table_extraction_run",
                        R"({"params":{"id":")" + run + R"(","attemptId":"x","status":"succeeded"}})"),
            R"({"ok":false,"error":"抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新"})");
  // `3.0` is a whole number but written as a float, so it fails while the arguments are decoded
  // and the run is not touched.
  EXPECT_EQ(host.invoke("update_data_table_extraction_run",
                        R"({"params":{"id":")" + run + R"(","attemptId":")" + attempt +
                            R"(","rowCount":3.0}})"),
            R"({"ok":false,"error":"invalid args `params` for command `update_data_table_extraction_run`: invalid type: floating point `3.0`, expected i64"})");
  // `rowCount` is kept as the caller reports it: no rows have been appended at this point. Fields
  // left out of the request come back as null.
  EXPECT_THAT(host.invoke("update_data_table_extraction_run",
                          R"({"params":{"id":")" + run + R"(","attemptId":")" + attempt +
                              R"(","status":"succeeded","resultJson":"{}","rowCount":2}})"),
              HasSubstr(R"("status":"succeeded","resultJson":"{}","evidenceJson":null,)"
                        R"("errorMessage":null,"rowCount":2,)"));
  // The lookup that gave null while the run was open now finds it, because it has succeeded.
  EXPECT_THAT(host.invoke("lookup_data_table_extraction_cache", "{\"params\":[" + key + "]}"),
              HasSubstr(run));
  EXPECT_THAT(host.invoke("get_data_table_extraction_run", R"({"id":")" + run + R"("})"),
              HasSubstr(R"("status":"succeeded")"));
  EXPECT_EQ(host.invoke("get_data_table_extraction_run", R"({"id":""})"),
            R"({"ok":true,"value":null})");
  // A limit of 0 does not mean an empty list: the run is still returned.
  EXPECT_THAT(host.invoke("list_data_table_extraction_runs",
                          R"({"params":{"workspaceId":")" + ws + R"(","limit":0}})"),
              MatchesRegex(R"re(\{"ok":true,"value":\[\{"id":")re" + run + R"re(".*\}\]\})re"));
  EXPECT_EQ(host.invoke("list_data_table_extraction_runs",
                        R"({"params":{"workspaceId":")" + ws + R"(","status":"done"}})"),
            R"({"ok":false,"error":"无效抽取状态: done"})");

  // Each row is a list of field and value pairs and may leave fields out, as both rows do with 金额.
  // Naming the source file is what ties the rows to it for the status check that follows.
  ASSERT_THAT(host.invoke("append_data_table_rows",
                          R"({"params":{"workspaceId":")" + ws + R"(","resourceId":")" + table +
                              R"(","relPath":"账目.xlsx","rows":[[{"fieldName":"项目","value":"房租"}],)"
                              R"([{"fieldName":"项目","value":"水电"}]],"sourceFileResourceId":")" +
                              src + R"(","sourceFileName":"s.pdf"}})"),
              HasSubstr(R"("ok":true)"));
  EXPECT_THAT(host.invoke("check_extraction_status", status_args),
              HasSubstr(R"("already_extracted":true,)"));
  // The append request named no run, yet the version it produced is linked to the finished one. As
  // the first version it is number 1, current, and has no superseded time.
  EXPECT_THAT(
      host.invoke("list_data_table_extraction_result_versions",
                  R"({"params":{"dataTableResourceId":")" + table + R"(","currentOnly":true}})"),
      MatchesRegex(R"re(\{"ok":true,"value":\[\{"id":"dterv_[0-9a-f]{32}","extractionRunId":")re" +
                   run + R"re(".*"versionNumber":1,"isCurrent":true,"rowCount":2,.*"supersededAt":null\}\]\})re"));
  // Ordinals count from 0 and physical rows from 2, which fits a header in row 1: ordinal 0 is row
  // 2 and ordinal 1 is row 3.
  EXPECT_THAT(host.invoke("list_data_table_stable_row_identities",
                          R"({"params":{"dataTableResourceId":")" + table + R"("}})"),
              MatchesRegex(R"re(\{"ok":true,"value":\[\{"id":"dtri_[0-9a-f]{32}","batchId":"dteb_fr_.*)re"
                           R"re("rowOrdinal":0,"physicalRowNumber":2,"isCurrent":true\},.*"rowOrdinal":1,)re"
                           R"re("physicalRowNumber":3,"isCurrent":true\}\]\})re"));
  // Rows appended directly leave no commit record for this table and source file.
  EXPECT_EQ(host.invoke("get_data_table_extraction_commit_by_scope",
                        R"({"params":{"dataTableResourceId":")" + table +
                            R"(","sourceFileResourceId":")" + src + R"("}})"),
            R"({"ok":true,"value":null})");

  // Kept without braces so that it fits both the getter, which takes it at the top level, and the
  // commands that take it inside `params`.
  const std::string table_arg = R"("dataTableResourceId":")" + table + R"(")";
  EXPECT_EQ(host.invoke("get_data_table_extraction_profile", "{" + table_arg + "}"),
            R"({"ok":true,"value":null})");
  // The replies are compared with this text character by character, so key order and number format
  // count: `50.0` has to come back as `50.0`, not `50`.
  const std::string profile =
      R"({"recognitionMode":"auto","structuringMode":"llm_full","allowVisionEscalation":true,)"
      R"("preprocessingVersion":"1","pipelineVersion":"2","autoApply":{"enabled":false,)"
      R"("rolloutPercentage":50.0,"minCalibratedConfidence":0.5,"minGoldSamples":1,)"
      R"("minBucketSamples":2,"maxObservedErrorRate":0.1,"calibration":{"a":[]}}})";
  EXPECT_EQ(host.invoke("update_data_table_extraction_profile",
                        R"({"params":{)" + table_arg + R"(,"profile":)" + profile + "}}"),
            R"({"ok":true,"value":)" + profile + "}");
  EXPECT_EQ(host.invoke("get_data_table_extraction_profile", "{" + table_arg + "}"),
            R"({"ok":true,"value":)" + profile + "}");
  EXPECT_EQ(host.invoke("update_data_table_extraction_profile",
                        R"({"params":{"dataTableResourceId":"none","profile":)" + profile + "}}"),
            R"({"ok":false,"error":"数据表元数据不存在"})");
  EXPECT_EQ(host.invoke("refresh_data_table_field_strategy_comments",
                        R"({"params":[")" + table + R"(",[]]})"),
            R"({"ok":true,"value":0})");
  // The same command also takes its parameters as an object. Here they decode well and the failure
  // comes from the table having no metadata.
  EXPECT_EQ(host.invoke("refresh_data_table_field_strategy_comments",
                        R"({"params":{"resourceId":"none"}})"),
            R"({"ok":false,"error":"数据表 none 缺少 meta，无法刷新字段策略备注"})");

  // The value is the number of runs invalidated, here the single one created above.
  EXPECT_EQ(host.invoke("invalidate_data_table_extraction_runs",
                        R"({"params":{"workspaceId":")" + ws + R"(",)" + table_arg + "}}"),
            R"({"ok":true,"value":1})");
  // The key has not changed, but an invalidated run is no longer served from the cache.
  EXPECT_EQ(host.invoke("lookup_data_table_extraction_cache", "{\"params\":[" + key + "]}"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("delete_data_table_extraction_run", R"({"id":")" + run + R"("})"),
            R"({"ok":true,"value":true})");
  // Deleting a run that is already gone succeeds with false instead of failing.
  EXPECT_EQ(host.invoke("delete_data_table_extraction_run", R"({"id":")" + run + R"("})"),
            R"({"ok":true,"value":false})");
  EXPECT_EQ(host.invoke("delete_data_table_extraction_run", "{}"),
            R"({"ok":false,"error":"invalid args `id` for command `delete_data_table_extraction_run`: command delete_data_table_extraction_run missing required key id"})");
}

// One draft's road through the bridge: opened, edited, listed and committed; a second draft
// confirmed as strategies only, a third cancelled; mappings upserted, listed and touched; and a
// recovery with nothing to do.
TEST(TesthostExtractionTest, EveryCommitCommandAnswersThroughTheBridge) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string src = first(
      host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                          R"(","files":[{"fileName":"s.pdf","bytes":[37,80]}]}})"),
      "id");
  const std::string table = first(
      host.invoke("create_data_table",
                  R"({"params":{"workspaceId":")" + ws +
                      R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})"),
      "resource_id");
  // Gives each draft its own hash, `h1`, `h2` and `h3`, so that no two runs share a key.
  int n = 0;
  // Creates a run, then a confirmation request bound to that run and its attempt. The ids come
  // back as run, attempt, request, the order the structured bindings below rely on. A gtest ASSERT
  // cannot be used in a lambda that returns a value, so a failure here shows up as empty ids in
  // the later checks.
  const auto open = [&](const std::string& mode) {
    const std::string lease = host.invoke(
        "create_data_table_extraction_run",
        R"({"params":[")" + ws + R"(",")" + src + R"(",")" + table + R"(","h)" +
            std::to_string(++n) + R"(","m","r","g","p"]})");
    const std::string run = first(lease, "id");
    const std::string attempt = first(lease, "attemptId");
    const std::string request = host.invoke(
        "create_data_table_confirmation_request",
        R"({"params":[")" + ws + R"(",")" + run + R"(",")" + attempt + R"(",")" + src + R"(",")" +
            table + R"(",")" + mode + R"(","{}",null]})");
    return std::array<std::string, 3>{run, attempt, first(request, "id")};
  };

  const auto [run, attempt, request] = open("initial");
  EXPECT_THAT(host.invoke("get_data_table_confirmation_request", R"({"id":")" + request + R"("})"),
              HasSubstr(R"("operationMode":"initial","status":"pending","draftJson":"{}")"));
  EXPECT_EQ(host.invoke("get_data_table_confirmation_request", R"({"id":"none"})"),
            R"({"ok":true,"value":null})");
  // Saving needs the attempt id besides the request id. The draft is JSON text in a string, so it
  // is escaped in the reply as well.
  EXPECT_THAT(host.invoke("save_data_table_confirmation_draft",
                          R"({"params":[")" + request + R"(",")" + attempt + R"(","{\"v\":1}"]})"),
              HasSubstr(R"("draftJson":"{\"v\":1}")"));
  EXPECT_THAT(host.invoke("list_data_table_confirmation_requests",
                          R"({"params":{"workspaceId":")" + ws + R"(","status":"pending"}})"),
              HasSubstr(request));
  // A single space counts as empty, so a blank id is refused too.
  EXPECT_EQ(host.invoke("list_data_table_confirmation_requests",
                        R"({"params":{"workspaceId":" "}})"),
            R"({"ok":false,"error":"workspaceId 不能为空"})");
  // The one request is pending and its run is still open, so there is nothing to close or to make
  // retryable.
  EXPECT_EQ(host.invoke("reconcile_data_table_confirmation_state",
                        R"({"params":{"workspaceId":")" + ws + R"("}})"),
            R"({"ok":true,"value":{"closedRequestCount":0,"retryableRunCount":0}})");
  EXPECT_EQ(host.invoke("reconcile_data_table_confirmation_state", R"({"params":{"workspaceId":""}})"),
            R"({"ok":false,"error":"workspaceId cannot be empty"})");

  // No workspace id is sent; the one in the reply has to come from the table.
  const std::string mapping = host.invoke(
      "upsert_data_table_field_mapping",
      R"({"params":{"dataTableResourceId":")" + table +
          R"(","dataTableFieldKey":"金额","dataTableFieldName":"金额","sourceLabel":"合计",)"
          R"("confidence":1,"mappingType":"direct","status":"confirmed"}})");
  EXPECT_THAT(mapping, HasSubstr(R"("workspaceId":")" + ws + "\""));
  // The mapping id is a bare number, which `first` cannot match because it expects a quoted value.
  // The match points into `mapping`, which therefore has to stay alive while `id` is used.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(mapping, id, std::regex(R"re("id":([0-9]+))re")));
  // The leading 2 is the start of the year, enough to tell a timestamp from null.
  EXPECT_THAT(host.invoke("touch_data_table_field_mapping", R"({"id":)" + id[1].str() + "}"),
              HasSubstr(R"("lastUsedAt":"2)"));
  EXPECT_EQ(host.invoke("touch_data_table_field_mapping", R"({"id":999})"),
            R"({"ok":true,"value":null})");
  EXPECT_THAT(host.invoke("list_data_table_field_mappings",
                          R"({"params":[")" + table + R"(","confirmed"]})"),
              HasSubstr(R"("sourceLabel":"合计")"));

  // The request and attempt ids identify the draft, and the run id in the reply is found through
  // them. The mapping id goes into its list unquoted, as a number.
  const std::string commit = host.invoke(
      "commit_data_table_extraction_batch",
      R"({"params":{"requestId":")" + request + R"(","attemptId":")" + attempt +
          R"(","rows":[[{"fieldName":"项目","value":"房租"},{"fieldName":"金额","value":"30"}]],)"
          R"("mappings":[],"reusedMappingIds":[)" + id[1].str() +
          R"(],"submittedJson":"{}","resultJson":"{}"}})");
  // One row was sent into an empty table, so it lands in row 2, and there was no earlier result to
  // replace.
  EXPECT_THAT(commit, MatchesRegex(R"re(\{"ok":true,"value":\{"requestId":")re" + request +
                                   R"re(","journalId":"commit-journal-[^"]+","runId":")re" + run +
                                   R"re(","rowCount":1,"firstNewRow":2,"syncedAt":"[^"]+",)re"
                                   R"re("replacedPreviousResult":false\}\})re"));
  EXPECT_THAT(host.invoke("query_data_table_for_ai",
                          R"({"workspaceId":")" + ws + R"(","resourceId":")" + table +
                              R"(","sql":"SELECT * FROM current_data_table"})"),
              HasSubstr("房租"));

  // Confirms a draft without sending any rows: the reply has a mapping count in place of a row
  // count, 0 here because both lists are empty.
  const auto [run2, attempt2, request2] = open("reextract");
  EXPECT_THAT(host.invoke("commit_data_table_extraction_strategies",
                          R"({"params":[")" + request2 + R"(",")" + attempt2 +
                              R"(",[],[],"{}","{}"]})"),
              MatchesRegex(R"re(\{"ok":true,"value":\{"requestId":")re" + request2 + R"re(","runId":")re" +
                           run2 + R"re(","mappingCount":0,"updatedAt":"[^"]+"\}\})re"));
  const auto [run3, attempt3, request3] = open("rerecognize");
  EXPECT_THAT(host.invoke("cancel_data_table_confirmation",
                          R"({"id":")" + request3 + R"(","attemptId":")" + attempt3 + R"("})"),
              HasSubstr(R"("status":"cancelled")"));
  // By now the three requests are committed, confirmed as strategies only, and cancelled, so no
  // commit is left to recover.
  EXPECT_EQ(host.invoke("recover_data_table_extraction_commits", R"({"params":{}})"),
            R"({"ok":true,"value":[]})");
  // The object form may leave out both fields, but the positional form must supply both: one null
  // gives length 1 where 2 is expected.
  EXPECT_EQ(host.invoke("recover_data_table_extraction_commits", R"({"params":[null]})"),
            R"({"ok":false,"error":"invalid args `params` for command `recover_data_table_extraction_commits`: invalid length 1, expected struct RecoverExtractionCommitsParams with 2 elements"})");
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
