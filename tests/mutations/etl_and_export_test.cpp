/*
 * Checks the JSON forms of the template, extraction, workspace, library and export records. The
 * decoding tests read objects and positional arrays, compare the defaults of omitted fields and
 * match each refusal by its exact text. The export report is checked from the writing side, along
 * with the rounding of its elapsed time. The last test sends filled and empty records through
 * writing and reading, so that both directions stay in agreement.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "mutations/etl_params.h"
#include "mutations/export_records.h"
#include "mutations/workspace_params.h"
#include "support/record_testing.h"

namespace tallow::mutations {
namespace {

using testing::expect_decode_cases;

TEST(UpsertTemplateParamsTest, Decoding) {
  // Only the three required fields are set, so comparing whole structs also checks that decoding
  // leaves each other field at the struct's own default.
  UpsertTemplateParams three;
  three.workspace_id = "w";
  three.name = "n";
  three.schema_json = "{}";
  // The key "id" is not a field of the struct and is ignored rather than refused.
  EXPECT_EQ(json::from_value<UpsertTemplateParams>(
                json::parse(R"({"workspaceId":"w","name":"n","schemaJson":"{}","id":"x"})")),
            three);
  EXPECT_EQ(json::from_value<UpsertTemplateParams>(json::parse(R"(["w","n","{}"])")), three);
  EXPECT_EQ(three.template_type, "data_table");
  // Null is fine for the seven optional fields but not for `templateType`, which has a default and
  // no empty state. When several required fields are missing, the error names the first in field
  // order, whatever the order of the keys sent.
  expect_decode_cases<UpsertTemplateParams>({
      {R"({"workspaceId":"w","name":"n","schemaJson":"","templateType":null})",
       "invalid type: null, expected a string"},
      {R"({"workspaceId":"w","name":"n","schemaJson":"","description":null,"fingerprint":null,)"
       R"("sourceFilePath":null,"sourceResourceId":null,"visualizationHtml":null,"folderBinding":null,"libraryId":null})",
       "ok"},
      {R"({})", "missing field `workspaceId`", "missing field `workspaceId` at line 1 column 2"},
      {R"({"schemaJson":"{}","name":"n"})", "missing field `workspaceId`"},
      {R"(["w","n"])", "invalid length 2, expected struct UpsertTemplateParams with 11 elements"},
      {R"(["w","n","{}",null,null,"data_table",null,null,null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
  });
}

TEST(PutExtractionParamsTest, Decoding) {
  // The confidence is sent as the integer 1 and must be accepted as a floating-point value.
  const auto p = json::from_value<PutExtractionParams>(
      json::parse(R"({"resourceId":"r","templateId":"t","fieldsJson":"{}","confidence":1})"));
  EXPECT_EQ(p.source, "extracted");
  EXPECT_EQ(p.confidence, 1.0);
  const auto generated =
      json::from_value<PutExtractionParams>(json::parse(R"(["r","t","{}","generated",0.2])"));
  EXPECT_EQ(generated.source, "generated");
  EXPECT_EQ(generated.confidence, 0.2);
  EXPECT_EQ(json::from_value<PutExtractionParams>(json::parse(R"(["r","t","{}","manual"])")).source,
            "manual");
  // A number in quotes is not converted, so "0.9" is an error, while a null confidence means none
  // was given.
  expect_decode_cases<PutExtractionParams>({
      {R"({"resourceId":"r","templateId":"t","fieldsJson":"{}","confidence":null})", "ok"},
      {R"({"resourceId":"r","templateId":"t","fieldsJson":"{}","confidence":"0.9"})",
       "invalid type: string \"0.9\", expected f64"},
      {R"({"resourceId":"r","templateId":"t","fieldsJson":"{}","source":null})",
       "invalid type: null, expected a string"},
      {R"({"fieldsJson":"{}"})", "missing field `resourceId`"},
      {R"({"resourceId":"r","fieldsJson":"{}"})", "missing field `templateId`"},
      {R"(["r"])", "invalid length 1, expected struct PutExtractionParams with 6 elements"},
      {R"(["r","t","{}","extracted",null,null,null])",
       "invalid length 7, expected fewer elements in array"},
  });
}

TEST(ExportReportTest, WrittenForm) {
  ExportReport r;
  r.target_dir = "/home/u/out";
  // A fresh report still writes every key, with zeros and an empty list, so a reader need not
  // handle missing ones.
  EXPECT_EQ(
      json::to_text(r),
      R"({"totalFiles":0,"copied":0,"skipped":0,"renamed":0,"failed":[],"elapsedMs":0,"targetDir":"/home/u/out"})");
  r.total_files = 3;
  r.copied = 1;
  r.renamed = 1;
  r.failed = {{"a/b.txt", "copy file: No such file or directory (os error 2)"}};
  r.elapsed_ms = 1500;
  // The middle piece uses the delimiter `j` because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string too early.
  EXPECT_EQ(
      json::to_text(r),
      R"({"totalFiles":3,"copied":1,"skipped":0,"renamed":1,)"
      R"j("failed":[{"relPath":"a/b.txt","reason":"copy file: No such file or directory (os error 2)"}],)j"
      R"("elapsedMs":1500,"targetDir":"/home/u/out"})");
}

TEST(ExportReportTest, ElapsedMillisecondsDropTheRemainder) {
  using namespace std::chrono_literals;
  // Whole milliseconds are kept and the rest is cut off, not rounded: 1999999 ns is 1.999999 ms
  // and gives 1. The largest duration, 9223372036854775807 ns, gives 9223372036854 without
  // overflow.
  EXPECT_EQ(export_elapsed_ms(0ns), 0u);
  EXPECT_EQ(export_elapsed_ms(999us), 0u);
  EXPECT_EQ(export_elapsed_ms(1999999ns), 1u);
  EXPECT_EQ(export_elapsed_ms(1500ms), 1500u);
  EXPECT_EQ(export_elapsed_ms(std::chrono::nanoseconds::max()), 9223372036854u);
}

TEST(MutationsRecordsTest, EtlWorkspaceAndExportRecordsReadBack) {
  // Each field has a different value, so two fields swapped between writing and reading would
  // show. UINT64_MAX in the report below does the same for an integer that a double or a signed
  // type could not hold.
  UpsertTemplateParams full{"w", "n", "{}", "d", "f", "file_template", "p", "r", "<p/>", "b", "l"};
  testing::expect_round_trips(
      std::vector<UpsertTemplateParams>{full, {}},
      std::vector<PutExtractionParams>{{"r", "t", "{}", "generated", 1.0, "m"}, {}},
      std::vector<CreateWorkspaceParams>{{"n", "shared", "i", "d", false}, {}},
      std::vector<UpdateWorkspaceParams>{{"w", "n", "t", "i", "d"}, {}},
      std::vector<CreateTemplateLibraryParams>{{"n", "i", "d", true}, {}},
      std::vector<UpdateTemplateLibraryParams>{{"l", "n", "i", "d"}, {}},
      std::vector<MoveTemplateToLibraryParams>{{"t", "directory_template", "l"}, {}},
      std::vector<ExportFailure>{{"a", "unknown kind: link"}},
      std::vector<ExportReport>{{4, 1, 1, 1, {{"x", "y"}}, UINT64_MAX, "/t"}, {}});
}

}  // namespace
}  // namespace tallow::mutations
