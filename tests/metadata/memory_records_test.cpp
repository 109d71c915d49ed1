/*
 * Covers the memory commands' data from request to reply: what the recall, forget and export
 * requests accept, which export file names pass, and the exact text of the replies. Decoding
 * checks only shape and type, so ranges and file names are left to later code. For the export name
 * that later step is check_export_file_name, tested here on its own. The written-form tests
 * compare complete strings, which fixes key order and the use of null.
 */
#include "metadata/memory_records.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "json/reader.h"
#include "metadata/metadata_records.h"
#include "support/record_testing.h"

namespace tallow::metadata {
namespace {

using testing::expect_decode_cases;

TEST(MemoryRequestsTest, Decoding) {
  EXPECT_EQ(json::from_value<MemoryRecallRequest>(json::parse(R"({"workspaceId":"w"})")),
            (MemoryRecallRequest{"w", std::nullopt, std::nullopt, std::nullopt}));
  // A negative limit and an upper-case operationKind come through unchanged; decoding neither
  // clamps nor normalises them.
  EXPECT_EQ(json::from_value<MemoryRecallRequest>(
                json::parse(R"({"workspaceId":"w","limit":-5,"operationKind":"ALL"})")),
            (MemoryRecallRequest{"w", -5, "ALL", std::nullopt}));
  // limit must fit a signed 64-bit integer: 9223372036854775808 is 2^63, one above the largest
  // value, and is refused as a bad value, not as a bad type. Column 30 is the last character of
  // 2.5. In array form each of the four places must be filled, with null where nothing is given.
  expect_decode_cases<MemoryRecallRequest>({
      {R"({"workspaceId":"w","limit":1000})", "ok"},
      {R"({"workspaceId":"w","limit":2.5})", "invalid type: floating point `2.5`, expected i64",
       "invalid type: floating point `2.5`, expected i64 at line 1 column 30"},
      {R"({"workspaceId":"w","limit":null})", "ok"},
      {R"({"workspaceId":"w","limit":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"workspaceId":"w","limit":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"workspaceId":"w","since":5})", "invalid type: integer `5`, expected a string"},
      {R"({"limit":1})", "missing field `workspaceId`"},
      {R"(["w",null,null])",
       "invalid length 3, expected struct MemoryRecallRequest with 4 elements"},
      {R"(["w",null,null,null])", "ok"},
      {R"(["w",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct MemoryRecallRequest"},
  });
  // The confirmation must be a real boolean; the text "true" is not converted. Null is accepted
  // and means the same as leaving the key out. Column 15 is the closing bracket, where the array
  // turns out to be too short.
  expect_decode_cases<MemoryForgetRequest>({
      {R"({"workspaceId":"w","confirmFullWorkspace":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"workspaceId":"w","confirmFullWorkspace":null})", "ok"},
      {R"(["w",null,null])",
       "invalid length 3, expected struct MemoryForgetRequest with 4 elements",
       "invalid length 3, expected struct MemoryForgetRequest with 4 elements at line 1 column 15"},
      {R"(["w","r","ocr",false])", "ok"},
  });
  // An empty list is accepted, but a single string is not wrapped into a list, and a null inside a
  // list is refused.
  expect_decode_cases<MemoryExportRequest>({
      {R"({"workspaceId":"w","includeKinds":[]})", "ok"},
      {R"({"workspaceId":"w","includeKinds":"ocr"})",
       "invalid type: string \"ocr\", expected a sequence"},
      {R"({"workspaceId":"w","includeDomains":["user",null]})",
       "invalid type: null, expected a string"},
      // Any text decodes here; the command refuses a name that is not a plain file name.
      {R"({"workspaceId":"w","outputFilename":"../x.json"})", "ok"},
      {R"(["w",null,null])",
       "invalid length 3, expected struct MemoryExportRequest with 4 elements"},
  });
}

TEST(MemoryExportRequestTest, OnlyPlainFileNamesAreWritten) {
  // Dots are refused only when they are the whole name, so a leading dot and "a..b" both pass. The
  // 255-byte name sits exactly on the limit.
  const std::vector<std::string> plain = {"a.json", "导出 2024.json", ".hidden", "a..b",
                                          std::string(255, 'x')};
  for (const std::string& name : plain) EXPECT_NO_THROW(check_export_file_name(name)) << name;

  // The backslash counts as a separator on this platform too. The name with a NUL needs its length
  // of 3, since otherwise the string would end at the NUL and become the acceptable name "a".
  // U+0085 is a control character that takes two bytes in UTF-8, so a test for single bytes below
  // 0x20 would miss it.
  const std::vector<std::string> refused = {"",          ".",        "..",
                                            "../x.json", "sub/x",    "..\\x.json",
                                            "C:\\x",     "a\nb",     std::string("a\0b", 3),
                                            "a\x7f",     "a\u0085b", std::string(256, 'x')};
  for (const std::string& name : refused) {
    try {
      check_export_file_name(name);
      // This records a failure without leaving the loop, so one run names each wrongly accepted
      // entry.
      ADD_FAILURE() << "accepted: " << name;
    } catch (const Error& e) {
      // One fixed message serves all the refusals, and it does not repeat the refused name.
      EXPECT_STREQ(
          e.what(),
          "memory_export: outputFilename must be a plain file name (no path separator or control "
          "character, not \".\" or \"..\", at most 255 bytes)");
    }
  }
}

TEST(MemoryRepliesTest, WrittenForm) {
  EXPECT_EQ(json::to_text(std::vector<OperationLogEntry>{}), "[]");
  // Empty optionals are written as null here, so a reader of the log finds the same keys in each
  // entry.
  EXPECT_EQ(
      json::to_text(
          std::vector<OperationLogEntry>{{-3, "w", std::nullopt, "filter", std::nullopt, "t"},
                                         {4, "w", "r", "put_metadata", "3 hits", "t"}}),
      R"([{"id":-3,"workspaceId":"w","resourceId":null,"operationKind":"filter","payloadSummary":null,"createdAt":"t"},)"
      R"({"id":4,"workspaceId":"w","resourceId":"r","operationKind":"put_metadata","payloadSummary":"3 hits","createdAt":"t"}])");
  EXPECT_EQ(
      json::to_text(
          MemoryExportResult{"memory_exports/a.json", "/p/memory_exports/a.json", 2, 512}),
      R"({"outputPath":"memory_exports/a.json","absolutePath":"/p/memory_exports/a.json","itemCount":2,"bytes":512})");
}

TEST(ResourceMetadataRecordTest, WrittenForm) {
  // The importance is written with the shortest digits that identify the float: 0.7f gives 0.7,
  // not the longer expansion it would have as a double, and 1.0f keeps its ".0". The content is
  // already JSON text, so its quotes are escaped when it is written as a string.
  ResourceMetadataEntry user{"r", "subjects", 0.7f, "user", R"(["a"])", std::nullopt, "t1", "t2"};
  ResourceMetadataEntry ai{"r", "full", 1.0f, "ai-summary", "{}", "m", "t1", "t2"};
  EXPECT_EQ(
      json::to_text(user),
      R"({"resourceId":"r","metadataKind":"subjects","importance":0.7,"domain":"user","contentJson":"[\"a\"]",)"
      R"("modelId":null,"createdAt":"t1","updatedAt":"t2"})");
  // The fields left unset here, docType to aiState, must still appear as null, unlike in
  // ArchivalMetadata, which drops them.
  ResourceMetadataRecord rec;
  rec.resource_id = "r";
  rec.name = "a.pdf";
  rec.rel_path = "a.pdf";
  rec.kind = "file";
  rec.updated_at = "t";
  rec.metadata = {ai};
  EXPECT_EQ(
      json::to_text(rec),
      R"({"resourceId":"r","name":"a.pdf","relPath":"a.pdf","kind":"file","docType":null,"classification":null,)"
      R"("docDate":null,"docLanguage":null,"metadataJson":null,"description":null,"aiState":null,"updatedAt":"t",)"
      R"("metadata":[{"resourceId":"r","metadataKind":"full","importance":1.0,"domain":"ai-summary",)"
      R"("contentJson":"{}","modelId":"m","createdAt":"t1","updatedAt":"t2"}]})");
  // A lookup result with no record is written as a bare null, not as an empty object.
  EXPECT_EQ(json::to_text(std::optional<ResourceMetadataRecord>{}), "null");
}

}  // namespace
}  // namespace tallow::metadata
