/*
 * Pins how the data table command records are read from JSON and written back, down to the exact
 * wording of each error. Most tests hand a table of JSON texts to `expect_decode_cases`, paired
 * with "ok" or the message wanted; the rest compare decoded values or written text directly. A
 * record can be given as an object, matched by key, or as an array, matched by position, so the
 * order in which a record declares its fields is part of what callers depend on. The last test
 * sends filled and default records through writing and reading, which ties the two directions
 * together.
 */
#include <gtest/gtest.h>

#include "commands/data_table/auto_extraction_records.h"
#include "data_table/field_mappings.h"
#include "data_table/extraction_history.h"
#include "commands/data_table/field_records.h"
#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::commands::data_table {
namespace {

using testing::expect_decode_cases;
using tallow::data_table::CommitMappingInput;
using tallow::data_table::GetExtractionCommitByScopeParams;
using tallow::data_table::ListExtractionResultVersionsParams;
using tallow::data_table::ListStableRowIdentitiesParams;
using tallow::data_table::ExtractionCommitScope;
using tallow::data_table::ExtractionResultVersion;
using tallow::data_table::StableRowIdentity;

TEST(ExtractionHistoryRequestsTest, Decoding) {
  // The third element is optional and may be left off, while the first two are required. The
  // number in a length error is the count of elements found: `["d"]` stops at the second field and
  // reports 1. An array longer than the record is refused too, even when the extra element is
  // null.
  expect_decode_cases<GetExtractionCommitByScopeParams>({
      {R"({"dataTableResourceId":"d","sourceFileResourceId":"s"})", "ok"},
      {R"(["d","s"])", "ok"},
      {R"(["d","s",null])", "ok"},
      {R"(["d"])",
       "invalid length 1, expected struct GetExtractionCommitByScopeParams with 3 elements"},
      {R"([])",
       "invalid length 0, expected struct GetExtractionCommitByScopeParams with 3 elements"},
      {R"(["d","s",null,null])", "invalid length 4, expected fewer elements in array"},
      {R"({})", "missing field `dataTableResourceId`"},
  });
  // Both requests are read from the same text with `currentOnly` left out, so the values checked
  // below are purely each record's own default.
  const auto versions = json::from_value<ListExtractionResultVersionsParams>(
      json::parse(R"({"dataTableResourceId":"d"})"));
  const auto rows = json::from_value<ListStableRowIdentitiesParams>(
      json::parse(R"({"dataTableResourceId":"d"})"));
  // The two list requests differ in their default: result versions include superseded ones unless
  // asked otherwise, row identities are limited to current ones. Sharing one default between the
  // records would change what a caller gets by leaving the key out.
  EXPECT_FALSE(versions.current_only);
  EXPECT_TRUE(rows.current_only);
  // The third array position is `currentOnly`, and an explicit false must win over the default of
  // true.
  EXPECT_FALSE(json::from_value<ListStableRowIdentitiesParams>(json::parse(R"(["d",null,false])"))
                   .current_only);
  // A default covers an absent `currentOnly`, not a null one, whereas `sourceFileResourceId` and
  // `limit` take null as no value. `limit` is an unsigned 32-bit integer, so 4294967296 is one
  // past its largest value, and 10.0 is refused although it is whole. Zero decodes, so any meaning
  // given to it belongs to the code that uses the limit.
  expect_decode_cases<ListExtractionResultVersionsParams>({
      {R"({"dataTableResourceId":"d","currentOnly":null})",
       "invalid type: null, expected a boolean"},
      {R"({"dataTableResourceId":"d","sourceFileResourceId":null,"limit":null})", "ok"},
      {R"({"dataTableResourceId":"d","limit":0})", "ok"},
      {R"({"dataTableResourceId":"d","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"dataTableResourceId":"d","limit":10.0})",
       "invalid type: floating point `10.0`, expected u32"},
      {R"({"dataTableResourceId":"d","limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(["d",null,null])", "invalid type: null, expected a boolean"},
      {R"([])",
       "invalid length 0, expected struct ListExtractionResultVersionsParams with 4 elements"},
      {R"(["d",null,true,1,2])", "invalid length 5, expected fewer elements in array"},
  });
  // The default of true does not make null acceptable here either; only leaving the key out
  // selects it.
  expect_decode_cases<ListStableRowIdentitiesParams>({
      {R"({"dataTableResourceId":"d","currentOnly":null})",
       "invalid type: null, expected a boolean"},
      {R"([])", "invalid length 0, expected struct ListStableRowIdentitiesParams with 3 elements"},
  });
}

TEST(CommitMappingInputTest, Decoding) {
  // An integer literal is accepted for the floating point `confidence`, so a caller may send 1
  // instead of 1.0.
  EXPECT_EQ(
      json::from_value<CommitMappingInput>(
          json::parse(
              R"({"dataTableFieldKey":"k","dataTableFieldName":"n","sourceLabel":"l","confidence":1,"status":"pending"})"))
          .confidence,
      1.0);
  // `confidence` has no default: absent, null and quoted numbers each fail with their own message.
  // In the array form the first missing required position sets the number reported, so four
  // elements give 4, for `status`. The text error points at the closing bracket, which is
  // character 29 of the five-element array.
  expect_decode_cases<CommitMappingInput>({
      {R"({"dataTableFieldKey":"k","dataTableFieldName":"n","sourceLabel":"l","confidence":"0.9","status":"x"})",
       "invalid type: string \"0.9\", expected f64"},
      {R"({"dataTableFieldKey":"k","dataTableFieldName":"n","sourceLabel":"l","confidence":null,"status":"x"})",
       "invalid type: null, expected f64"},
      {R"({"sourceLabel":"l"})", "missing field `dataTableFieldKey`"},
      {R"({"dataTableFieldKey":"k","dataTableFieldName":"n","sourceLabel":"l","status":"x"})",
       "missing field `confidence`"},
      {R"(["k","n","l",0.5,"confirmed",null,null,null])", "ok"},
      {R"(["k","n","l",0.5])",
       "invalid length 4, expected struct CommitMappingInput with 8 elements"},
      // `ruleJson` alone may be left off, so five elements fail at `evidenceJson`.
      {R"(["k","n","l",0.5,"confirmed"])",
       "invalid length 6, expected struct CommitMappingInput with 8 elements",
       "invalid length 6, expected struct CommitMappingInput with 8 elements at line 1 column 29"},
      {R"(["k","n","l",0.5,"confirmed","{}"])",
       "invalid length 6, expected struct CommitMappingInput with 8 elements"},
      {R"(["k","n","l",0.5,"confirmed","{}",null])",
       "invalid length 7, expected struct CommitMappingInput with 8 elements"},
      {R"(["k","n","l",0.5,"confirmed",null,null,null,null])",
       "invalid length 9, expected fewer elements in array"},
  });
  using Mappings = std::vector<CommitMappingInput>;
  // The first element is a complete record in array form, so the failure comes from the second. A
  // bad element fails the whole list instead of being dropped from it.
  EXPECT_EQ(testing::value_outcome<Mappings>(R"([["k","n","l",1,"s",null,null,null],"k"])"),
            "invalid type: string \"k\", expected struct CommitMappingInput");
}

TEST(ExtractionHistoryRepliesTest, WrittenForm) {
  // An empty optional is written as null and its key stays in place, so readers find the same keys
  // whether or not the commit has completed. The comparison is on text, which also fixes the key
  // order.
  EXPECT_EQ(
      json::to_text(
          ExtractionCommitScope{"commit-journal-1", "restored", "run-1", 4, std::nullopt}),
      R"({"journalId":"commit-journal-1","status":"restored","extractionRunId":"run-1","rowCount":4,"completedAt":null})");
  // A lookup that finds no commit has to answer with a bare null, not with an object of empty
  // fields.
  EXPECT_EQ(json::to_text(std::optional<ExtractionCommitScope>{}), "null");
  // `supersededAt` is null on a current version, and a row count of 0 is written as a number, not
  // left out.
  EXPECT_EQ(
      json::to_text(
          ExtractionResultVersion{"dterv_1", "run", "a1", "s", "d", 2, true, 0, "t", std::nullopt}),
      R"({"id":"dterv_1","extractionRunId":"run","attemptId":"a1","sourceFileResourceId":"s",)"
      R"("dataTableResourceId":"d","versionNumber":2,"isCurrent":true,"rowCount":0,"createdAt":"t","supersededAt":null})");
  // `rowOrdinal` and `physicalRowNumber` are separate numbers, 0 and 5 here, so swapping them in
  // the writer would show up in this text.
  EXPECT_EQ(
      json::to_text(std::vector<StableRowIdentity>{{"dtri_1", "dteb_x", "s", 0, 5, false}}),
      R"([{"id":"dtri_1","batchId":"dteb_x","sourceFileResourceId":"s","rowOrdinal":0,"physicalRowNumber":5,"isCurrent":false}])");
}

TEST(AutoExtractionRequestsTest, Decoding) {
  // Leaving out the optional keys gives empty optionals, not a lease length chosen by the decoder.
  // The array form below must produce an equal record.
  EXPECT_EQ(
      json::from_value<ClaimNextAutoExtractionTaskParams>(json::parse(R"({"workerId":"w1"})")),
      (ClaimNextAutoExtractionTaskParams{"w1", std::nullopt, std::nullopt}));
  EXPECT_EQ(json::from_value<ClaimNextAutoExtractionTaskParams>(json::parse(R"(["w1"])")),
            (ClaimNextAutoExtractionTaskParams{"w1", std::nullopt, std::nullopt}));
  // Decoding checks the type of `leaseSeconds` and not its range, so -5 passes and any limit must
  // be applied later. A key in the wrong case, `workerID`, is skipped, and the error is then about
  // the missing `workerId`.
  expect_decode_cases<ClaimNextAutoExtractionTaskParams>({
      {R"({"workerId":"w","leaseSeconds":null})", "ok"},
      {R"({"workerId":"w","leaseSeconds":-5})", "ok"},
      {R"({"workerId":"w","leaseSeconds":45.5})",
       "invalid type: floating point `45.5`, expected i64"},
      {R"({"workerId":"w","leaseSeconds":60.0})",
       "invalid type: floating point `60.0`, expected i64"},
      {R"({"workerID":"w"})", "missing field `workerId`"},
      {R"([])",
       "invalid length 0, expected struct ClaimNextAutoExtractionTaskParams with 3 elements"},
  });
  // The lease requests name the task `id`; `taskId` is the key of the usage record further down
  // and is not accepted in its place.
  expect_decode_cases<RenewAutoExtractionTaskLeaseParams>({
      {R"({"taskId":"t","workerId":"w"})", "missing field `id`"},
      {R"(["t"])",
       "invalid length 1, expected struct RenewAutoExtractionTaskLeaseParams with 3 elements"},
  });
  // Task and worker are both required to give a lease back; the third element, the status, may be
  // absent.
  expect_decode_cases<ReleaseAutoExtractionTaskLeaseParams>({
      {R"(["t","w"])", "ok"},
      {R"(["t"])",
       "invalid length 1, expected struct ReleaseAutoExtractionTaskLeaseParams with 3 elements"},
  });
  // A misspelt optional key causes no error: `Status` is skipped and the record decodes without a
  // status. Only a near miss of a required key becomes visible, as a missing field.
  expect_decode_cases<UpdateAutoExtractionTaskParams>({
      {R"({"id":"t","workerId":"w"})", "ok"},
      {R"({"id":"t","workerId":"w","retryable":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"t","workerId":"w","retryable":null,"Status":"failed"})", "ok"},
      // Keys are matched exactly; the empty key and near misses name no field and are skipped.
      {R"({"":"x","Id":"t","id ":"t","workerId":"w"})", "missing field `id`"},
      {R"({"workerId":"w"})", "missing field `id`"},
      {R"(["t"])",
       "invalid length 1, expected struct UpdateAutoExtractionTaskParams with 8 elements"},
  });
  // Two elements are enough for this record of eight, and the six positions left off must be
  // empty, so that an update can tell "not given" from a value.
  EXPECT_EQ(json::from_value<UpdateAutoExtractionTaskParams>(json::parse(R"(["t","w"])")),
            (UpdateAutoExtractionTaskParams{"t", "w", std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt}));
  // Wrong types are reported while the object is read, missing keys only afterwards: the case with
  // a map in `billingJson` also lacks `workerId`, yet the type error is the one returned. When
  // several keys are missing, the first in field order is named. `billingJson` is a string holding
  // JSON text, so the same data must be escaped and quoted to be accepted.
  expect_decode_cases<RecordAutoExtractionTaskUsageParams>({
      {R"({"taskId":"t","phase":"p"})", "missing field `attemptCount`"},
      {R"({"taskId":"t","":1,"AttemptCount":1,"phase":"p"})", "missing field `attemptCount`"},
      {R"({"taskId":"t","attemptCount":null,"phase":"p"})", "invalid type: null, expected i64"},
      {R"({"taskId":"t","attemptCount":1,"phase":"p","billingJson":{"usd":1}})",
       "invalid type: map, expected a string"},
      {R"({"taskId":"t","attemptCount":1,"phase":"p","billingJson":"{\"usd\":1}"})",
       "missing field `workerId`"},
      {R"({"taskId":"t","attemptCount":1,"phase":"p","billingJson":"{\"usd\":1}","workerId":"w"})",
       "ok"},
      {R"(["t",1])",
       "invalid length 2, expected struct RecordAutoExtractionTaskUsageParams with 10 elements"},
  });
  // With one field the message says "1 element", in the singular. The two messages for the extra
  // element differ because reading from text stops where that element begins, at character 6.
  expect_decode_cases<RequeueAutoExtractionTaskParams>({
      {R"(["t"])", "ok"},
      {R"(["t","u"])", "invalid length 2, expected fewer elements in array",
       "trailing characters at line 1 column 6"},
      {R"([])", "invalid length 0, expected struct RequeueAutoExtractionTaskParams with 1 element"},
  });
  // 18446744073709551615 fits an unsigned 64-bit integer but not the signed one `limit` is read
  // into, so it must be refused and not wrap to -1. A limit of 1000 passes unchanged through
  // decoding.
  expect_decode_cases<ListAutoExtractionTasksParams>({
      {R"({"dataTableResourceId":"d","limit":1000})", "ok"},
      {R"({"dataTableResourceId":"d","limit":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"([])", "invalid length 0, expected struct ListAutoExtractionTasksParams with 3 elements"},
  });
  // An empty list of roots is valid, but null is not taken as an empty list, and one element of
  // the wrong type fails the request.
  expect_decode_cases<EnqueueAutoExtractionTasksParams>({
      {R"({"workspaceId":"w","rootResourceIds":[]})", "ok"},
      {R"({"workspaceId":"w","rootResourceIds":null})", "invalid type: null, expected a sequence"},
      {R"({"workspaceId":"w","rootResourceIds":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"(["w"])",
       "invalid length 1, expected struct EnqueueAutoExtractionTasksParams with 2 elements"},
      {R"({"rootResourceIds":[]})", "missing field `workspaceId`"},
  });
}

TEST(DataTableCommandRecordsTest, EveryRecordReadsBackFromItsWrittenForm) {
  // The last number is the largest unsigned 32-bit value, which would be damaged by a writer or
  // reader that went through a signed 32-bit type.
  FieldDef f{"fld_1", "a", "t", "c", false, "g", "G", "G/a", 2, 4294967295u};
  // Each list pairs a filled record with a default one, so optionals are covered both set and
  // empty. The values are picked to need care: a tab that must be escaped, a negative row count, a
  // limit of 0, and JSON text inside strings. A new command record should get a line here.
  testing::expect_round_trips(
      std::vector<FieldDef>{f, {}},
      std::vector<UpdateDataTableFieldsParams>{{"r", "w", {f, {}}, "d"}, {}},
      std::vector<HeaderLayoutGroup>{{"g", {"a", "b"}}, {}},
      std::vector<AppendFieldEntry>{{"n", "v\t"}, {}},
      std::vector<GetExtractionCommitByScopeParams>{{"d", "s", "t"}, {}},
      std::vector<ExtractionCommitScope>{{"j", "succeeded", "r", -1, "t"}, {}},
      std::vector<ListExtractionResultVersionsParams>{{"d", "s", true, 0}, {}},
      std::vector<ExtractionResultVersion>{{"i", "r", "a", "s", "d", 1, true, 2, "t", "u"}, {}},
      std::vector<ListStableRowIdentitiesParams>{{"d", "s", false}, {}},
      std::vector<StableRowIdentity>{{"i", "b", "s", 0, 1, true}, {}},
      std::vector<CommitMappingInput>{{"k", "n", "l", 0.5, "rejected", "{}", "[]", "why"}, {}},
      std::vector<EnqueueAutoExtractionTasksParams>{{"w", {"a", "b"}}, {}},
      std::vector<ClaimNextAutoExtractionTaskParams>{{"w", "ws", 30}, {}},
      std::vector<RenewAutoExtractionTaskLeaseParams>{{"t", "w", 3600}, {}},
      std::vector<ReleaseAutoExtractionTaskLeaseParams>{{"t", "w", "deferred_by_user"}, {}},
      std::vector<UpdateAutoExtractionTaskParams>{{"t", "w", "failed", "s", 50, "E", "m", false},
                                                  {}},
      std::vector<RequeueAutoExtractionTaskParams>{{"t"}, {}},
      std::vector<RecordAutoExtractionTaskUsageParams>{{"t", 2, "p", "pr", "m", 10, 20, "rq", "{}", "w"},
                                                       {}},
      std::vector<ListAutoExtractionTasksParams>{{"d", "queued", 200}, {}});
}

}  // namespace
}  // namespace tallow::commands::data_table
