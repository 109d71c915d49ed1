/*
 * Pins how the search, tool-call and archival records are read from JSON and written to it. The
 * decode tables pair an input with "ok" or the exact error text, and some rows add the position as
 * a third string. The written-form tests compare whole strings, so key names, key order and the
 * handling of unset fields are all fixed by them. The last test sends a filled and a default value
 * of each listed record through writing and reading.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json/reader.h"
#include "metadata/archival_metadata.h"
#include "metadata/memory_records.h"
#include "metadata/metadata_records.h"
#include "metadata/similar_records.h"
#include "metadata/tool_usage_records.h"
#include "support/record_testing.h"

namespace tallow::metadata {
namespace {

using testing::expect_decode_cases;

TEST(FindSimilarRequestTest, Decoding) {
  // Only workspaceId is given, so this shows the defaults: parties becomes an empty list and the
  // remaining fields become empty optionals.
  EXPECT_EQ(json::from_value<FindSimilarRequest>(json::parse(R"({"workspaceId":"w"})")),
            (FindSimilarRequest{"w", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt}));
  // Decoding applies no upper bound to limit, so code that uses the request gets the caller's
  // number as sent.
  EXPECT_EQ(
      json::from_value<FindSimilarRequest>(json::parse(R"({"workspaceId":"w","limit":100000})"))
          .limit,
      100000u);
  // In array form the reported length is the position where reading failed, not the size of the
  // input. For `["w",null]` the absent third element, parties, takes its default, so reading fails
  // at index 3 and gives "invalid length 3", the same as for `["w",null,[]]`. The other absent
  // elements have no such default, even those that accept null. In object form parties may be left
  // out but not be null.
  expect_decode_cases<FindSimilarRequest>({
      {R"({"workspaceId":"w","parties":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"workspaceId":"w","docType":null,"limit":0})", "ok"},
      {R"({"workspaceId":"w","limit":-5})", "invalid value: integer `-5`, expected usize"},
      {R"({"workspaceId":"w","limit":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"(["w",null])", "invalid length 3, expected struct FindSimilarRequest with 6 elements"},
      {R"(["w",null,[]])", "invalid length 3, expected struct FindSimilarRequest with 6 elements"},
      {R"(["w",null,[],null])",
       "invalid length 4, expected struct FindSimilarRequest with 6 elements"},
      {R"(["w",null,[],null,null])",
       "invalid length 5, expected struct FindSimilarRequest with 6 elements"},
      {R"(["w",null,["甲"],1,2,3])", "ok"},
      {R"(["w",null,[],null,null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct FindSimilarRequest with 6 elements"},
  });
}

TEST(SimilarResourcesResultTest, WrittenForm) {
  EXPECT_EQ(json::to_text(SimilarResourcesResult{}), R"({"hits":[],"total":0})");
  // JSON has no infinity, so this importance must come out as null in the text below.
  SimilarResourceHit hit{"r",    "a", "x/a", "full", std::numeric_limits<float>::infinity(),
                         "user", "{}"};
  // contentJson is written as a string that holds JSON text, not as a nested object.
  EXPECT_EQ(
      json::to_text(SimilarResourcesResult{{hit}, 1}),
      R"({"hits":[{"resourceId":"r","name":"a","relPath":"x/a","metadataKind":"full","importance":null,)"
      R"("domain":"user","contentJson":"{}"}],"total":1})");
}

TEST(ToolCallEventTest, Decoding) {
  // The fields are kept without their braces so that rows below can append another field, such as
  // durationMs or a second stepIndex, before closing the object.
  const std::string six =
      R"("workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":0,"toolName":"fs_read","success":true)";
  EXPECT_EQ(json::from_value<ToolCallEvent>(json::parse("{" + six + "}")),
            (ToolCallEvent{"w", "c", "s", 0, std::nullopt, std::nullopt, std::nullopt, "fs_read",
                           true, std::nullopt, std::nullopt}));
  // stepIndex is a signed integer: -1 passes, while 2.0 is refused although it is a whole number.
  // An array needs all 11 elements, so trailing nulls must be spelled out, whereas an object may
  // leave the optional fields out. The duplicate is reported at column 118, the closing quote of
  // the second stepIndex key.
  expect_decode_cases<ToolCallEvent>({
      {R"({"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":-1,"toolName":"t","success":false})",
       "ok"},
      {R"({"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":2.0,"toolName":"t","success":true})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":"2","toolName":"t","success":true})",
       "invalid type: string \"2\", expected i64"},
      {"{" + six + R"(,"durationMs":null})", "ok"},
      {R"({"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":0})",
       "missing field `toolName`"},
      {R"(["w","c","s",0,null,null,null,"t",true,null])",
       "invalid length 10, expected struct ToolCallEvent with 11 elements"},
      {R"(["w","c","s",0,null,null,null,"t",true,null,null])", "ok"},
      {R"({"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":0,"toolName":"t","success":null})",
       "invalid type: null, expected a boolean"},
      {"{" + six + R"(,"stepIndex":1})", "duplicate field `stepIndex`",
       "duplicate field `stepIndex` at line 1 column 118"},
  });
}

TEST(ArchivalMetadataTest, ReadAndWritten) {
  ArchivalMetadata a;
  a.summary = "合同摘要";
  // Unset optionals and empty lists are left out of this record's text instead of being written as
  // null or [].
  EXPECT_EQ(json::to_text(a), R"({"summary":"合同摘要"})");
  a.title = "T";
  a.doc_type = "合同";
  a.subjects = {"税务"};
  a.responsible = {"财务部"};
  a.created_date = "2024-01-02";
  a.classification = "internal";
  a.language = "zh-CN";
  EXPECT_EQ(
      json::to_text(a),
      R"({"summary":"合同摘要","title":"T","docType":"合同","subjects":["税务"],"responsible":["财务部"],)"
      R"("createdDate":"2024-01-02","classification":"internal","language":"zh-CN"})");
  // Keys match exactly: `doc_type` and `Title` are unknown here and ignored, so their integer
  // values raise no type error. The known key title accepts null, but the lists subjects and
  // responsible do not.
  expect_decode_cases<ArchivalMetadata>({
      {R"({"summary":"s","title":null,"doc_type":1,"Title":2})", "ok"},
      {R"({"title":"t"})", "missing field `summary`"},
      {R"({"summary":"s","subjects":null})", "invalid type: null, expected a sequence"},
      {R"({"summary":"s","subjects":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"summary":"s","responsible":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"summary":"s","summary":"t"})", "duplicate field `summary`",
       "duplicate field `summary` at line 1 column 24"},
      {R"("s")", "invalid type: string \"s\", expected struct ArchivalMetadata"},
      {R"(["s"])", "invalid length 1, expected struct ArchivalMetadata with 8 elements"},
  });
}

TEST(KnowledgeRecordsTest, EveryRecordReadsBackFromItsWrittenForm) {
  ArchivalMetadata a{"s", "t", "d", {"a", "b"}, {"c"}, "2024", "public", "en"};
  // The empty `{}` in each list is a default record, which must survive as well as the filled one.
  // In MemoryExportRequest the empty vector is spelled out because a bare `{}` would make an empty
  // optional, a different value from an empty list. Importances such as 0.1f have no exact binary
  // form, so the written text needs enough digits to give back the same float.
  testing::expect_round_trips(
      std::vector<MemoryRecallRequest>{{"w", 5, "filter", "t"}, {}},
      std::vector<MemoryForgetRequest>{{"w", "r", "ocr", true}, {}},
      std::vector<MemoryExportRequest>{
          {"w", std::vector<std::string>{"user"}, std::vector<std::string>{}, "a.json"}, {}},
      std::vector<OperationLogEntry>{{1, "w", "r", "filter", "p", "t"}, {}},
      std::vector<MemoryExportResult>{{"o", "a", 1, 2}, {}},
      std::vector<FindSimilarRequest>{{"w", "d", {"p"}, 1.5, -2, 500}, {}},
      std::vector<SimilarResourceHit>{{"r", "n", "p", "k", 0.5f, "d", "{}"}, {}},
      std::vector<SimilarResourcesResult>{{{{"r", "n", "p", "k", 0.1f, "d", "{}"}}, 1}, {}},
      std::vector<ResourceMetadataEntry>{{"r", "ocr", 0.3f, "user", "{}", "m", "a", "b"}, {}},
      std::vector<ResourceMetadataRecord>{
          {"r", "n", "p", "file", "d", "c", "dd", "dl", "{}", "x", "s", "t", {{}}}, {}},
      std::vector<ToolCallEvent>{{"w", "c", "s", 1, "WEB", "browser_tab", std::nullopt,
                                  "browser_eval", false, 12, "timeout"},
                                 {}},
      std::vector<ArchivalMetadata>{a, {}});
}

}  // namespace
}  // namespace tallow::metadata
