// The extraction commands through the test host's HTTP bridge, as the interface reaches them:
// one file's road from its hash to a run, its rows, its history and the run's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/hash.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

TEST(TesthostExtractionTest, EveryExtractionCommandAnswersThroughTheBridge) {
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
  ASSERT_FALSE(table.empty());
  const std::string hash = tallow::base::sha256_hex(std::string_view("%P"));

  EXPECT_EQ(host.invoke("compute_file_hash",
                        R"({"workspaceId":")" + ws + R"(","resourceId":")" + src + R"("})"),
            R"({"ok":true,"value":")" + hash + R"("})");
  EXPECT_EQ(host.invoke("compute_file_hash", R"({"workspaceId":"x","resourceId":")" + src + R"("})"),
            R"({"ok":false,"error":"compute_file_hash: resource not found: workspace=x, id=)" +
                src + R"("})");
  EXPECT_EQ(host.invoke("get_recognition_result", R"({"resourceId":")" + src + R"("})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("upsert_recognition_result",
                        R"({"params":[")" + src +
                            R"(","摘要","{\"extracted_fields\":[{\"field_name\":\"项目\",\"value\":\"房租\"}]}",")" +
                            hash + R"("]})"),
            R"({"ok":true,"value":null})");
  EXPECT_THAT(host.invoke("get_recognition_result", R"({"resourceId":")" + src + R"("})"),
              MatchesRegex(R"re(\{"ok":true,"value":\{"file_id":"[^"]+","summary":"摘要",)re"
                           R"re("structured_data":"\{.*\}","data_table_meta":null,"file_hash":")re" +
                           hash + R"re(","created_at":"[^"]+","updated_at":"[^"]+"\}\})re"));
  const std::string status_args =
      R"({"workspaceId":")" + ws + R"(","fileResourceId":")" + src + R"("})";
  EXPECT_EQ(host.invoke("check_extraction_status", status_args),
            R"({"ok":true,"value":{"already_extracted":false,"file_hash_changed":false,"stored_hash":")" +
                hash + R"(","current_hash":")" + hash + R"("}})");

  const std::string key = R"(")" + src + R"(",")" + table + R"(",")" + hash + R"(","m","r","g","p")";
  const std::string lease =
      host.invoke("create_data_table_extraction_run", R"({"params":[")" + ws + R"(",)" + key + "]}");
  EXPECT_THAT(lease, HasSubstr(R"("status":"running","resultJson":null)"));
  EXPECT_THAT(lease, HasSubstr(R"("acquired":true})"));
  const std::string run = first(lease, "id");
  const std::string attempt = first(lease, "attemptId");
  EXPECT_EQ(host.invoke("lookup_data_table_extraction_cache", "{\"params\":[" + key + "]}"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("update_data_table_extraction_run",
                        R"({"params":{"id":")" + run + R"(","attemptId":"x","status":"succeeded"}})"),
            R"({"ok":false,"error":"抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新"})");
  EXPECT_EQ(host.invoke("update_data_table_extraction_run",
                        R"({"params":{"id":")" + run + R"(","attemptId":")" + attempt +
                            R"(","rowCount":3.0}})"),
            R"({"ok":false,"error":"invalid args `params` for command `update_data_table_extraction_run`: invalid type: floating point `3.0`, expected i64"})");
  EXPECT_THAT(host.invoke("update_data_table_extraction_run",
                          R"({"params":{"id":")" + run + R"(","attemptId":")" + attempt +
                              R"(","status":"succeeded","resultJson":"{}","rowCount":2}})"),
              HasSubstr(R"("status":"succeeded","resultJson":"{}","evidenceJson":null,)"
                        R"("errorMessage":null,"rowCount":2,)"));
  EXPECT_THAT(host.invoke("lookup_data_table_extraction_cache", "{\"params\":[" + key + "]}"),
              HasSubstr(run));
  EXPECT_THAT(host.invoke("get_data_table_extraction_run", R"({"id":")" + run + R"("})"),
              HasSubstr(R"("status":"succeeded")"));
  EXPECT_EQ(host.invoke("get_data_table_extraction_run", R"({"id":""})"),
            R"({"ok":true,"value":null})");
  EXPECT_THAT(host.invoke("list_data_table_extraction_runs",
                          R"({"params":{"workspaceId":")" + ws + R"(","limit":0}})"),
              MatchesRegex(R"re(\{"ok":true,"value":\[\{"id":")re" + run + R"re(".*\}\]\})re"));
  EXPECT_EQ(host.invoke("list_data_table_extraction_runs",
                        R"({"params":{"workspaceId":")" + ws + R"(","status":"done"}})"),
            R"({"ok":false,"error":"无效抽取状态: done"})");

  ASSERT_THAT(host.invoke("append_data_table_rows",
                          R"({"params":{"workspaceId":")" + ws + R"(","resourceId":")" + table +
                              R"(","relPath":"账目.xlsx","rows":[[{"fieldName":"项目","value":"房租"}],)"
                              R"([{"fieldName":"项目","value":"水电"}]],"sourceFileResourceId":")" +
                              src + R"(","sourceFileName":"s.pdf"}})"),
              HasSubstr(R"("ok":true)"));
  EXPECT_THAT(host.invoke("check_extraction_status", status_args),
              HasSubstr(R"("already_extracted":true,)"));
  EXPECT_THAT(
      host.invoke("list_data_table_extraction_result_versions",
                  R"({"params":{"dataTableResourceId":")" + table + R"(","currentOnly":true}})"),
      MatchesRegex(R"re(\{"ok":true,"value":\[\{"id":"dterv_[0-9a-f]{32}","extractionRunId":")re" +
                   run + R"re(".*"versionNumber":1,"isCurrent":true,"rowCount":2,.*"supersededAt":null\}\]\})re"));
  EXPECT_THAT(host.invoke("list_data_table_stable_row_identities",
                          R"({"params":{"dataTableResourceId":")" + table + R"("}})"),
              MatchesRegex(R"re(\{"ok":true,"value":\[\{"id":"dtri_[0-9a-f]{32}","batchId":"dteb_fr_.*)re"
                           R"re("rowOrdinal":0,"physicalRowNumber":2,"isCurrent":true\},.*"rowOrdinal":1,)re"
                           R"re("physicalRowNumber":3,"isCurrent":true\}\]\})re"));
  EXPECT_EQ(host.invoke("get_data_table_extraction_commit_by_scope",
                        R"({"params":{"dataTableResourceId":")" + table +
                            R"(","sourceFileResourceId":")" + src + R"("}})"),
            R"({"ok":true,"value":null})");

  const std::string table_arg = R"("dataTableResourceId":")" + table + R"(")";
  EXPECT_EQ(host.invoke("get_data_table_extraction_profile", "{" + table_arg + "}"),
            R"({"ok":true,"value":null})");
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
  EXPECT_EQ(host.invoke("refresh_data_table_field_strategy_comments",
                        R"({"params":{"resourceId":"none"}})"),
            R"({"ok":false,"error":"数据表 none 缺少 meta，无法刷新字段策略备注"})");

  EXPECT_EQ(host.invoke("invalidate_data_table_extraction_runs",
                        R"({"params":{"workspaceId":")" + ws + R"(",)" + table_arg + "}}"),
            R"({"ok":true,"value":1})");
  EXPECT_EQ(host.invoke("lookup_data_table_extraction_cache", "{\"params\":[" + key + "]}"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("delete_data_table_extraction_run", R"({"id":")" + run + R"("})"),
            R"({"ok":true,"value":true})");
  EXPECT_EQ(host.invoke("delete_data_table_extraction_run", R"({"id":")" + run + R"("})"),
            R"({"ok":true,"value":false})");
  EXPECT_EQ(host.invoke("delete_data_table_extraction_run", "{}"),
            R"({"ok":false,"error":"invalid args `id` for command `delete_data_table_extraction_run`: command delete_data_table_extraction_run missing required key id"})");
}

}  // namespace
