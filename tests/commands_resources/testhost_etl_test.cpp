// The extraction template writers through the test host's HTTP bridge, read back through the
// template and extraction queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "json/codec.h"
#include "json/reader.h"
#include "queries/etl_records.h"
#include "support/testhost_client.h"

namespace {

using tallow::json::from_text;
using tallow::queries::EtlExtractionRecord;
using tallow::queries::ExtractionTemplateRecord;
using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The text of a reply's "value" as sent, or of its "error" with "error: " before it.
std::string answer(const std::string& reply) {
  // The value is cut out as text instead of parsed, so tests can compare key order and spacing
  // exactly. The final 1 drops the reply's closing brace: with a 19-character prefix,
  // {"ok":true,"value":[]} has 22 characters, and the 2 kept are [].
  constexpr std::string_view ok = R"({"ok":true,"value":)";
  if (reply.starts_with(ok)) return reply.substr(ok.size(), reply.size() - ok.size() - 1);
  // Any reply without the success prefix is taken as a failure and must carry a string under
  // "error".
  const tallow::json::Value v = tallow::json::parse(reply);
  return "error: " + std::string(v.find("error")->as_string());
}

// Every helper here goes through answer, so a refused command comes back as ordinary text starting
// with "error: " and the refusal tables can compare it directly.
struct EtlHost {
  Testhost host;

  std::string call(const std::string& command, const std::string& args) {
    return answer(host.invoke(command, args));
  }
  // The params text is spliced in unparsed, which lets a test send null, a wrong type or a missing
  // key that a typed record could not express.
  std::string upsert(const std::string& params) {
    return call("etl_upsert_template", R"({"params":)" + params + "}");
  }
  std::string put(const std::string& params) {
    return call("etl_put_extraction", R"({"params":)" + params + "}");
  }
  // Reads the row through the query, not the writer's reply, because the two can differ after an
  // update. The id must belong to a stored template, since an unknown one is answered with null.
  ExtractionTemplateRecord stored(const std::string& id) {
    return from_text<ExtractionTemplateRecord>(
        call("etl_get_template_by_id", R"({"templateId":")" + id + R"("})"));
  }
  // Needs a successful reply whose value is an object with a string "id"; it does not accept the
  // error text answer can return.
  std::string first_id(const std::string& reply) {
    return std::string(tallow::json::parse(reply).find("id")->as_string());
  }
};

TEST(TesthostEtlTest, UpsertFindsItsRowByScopeOrLibraryAndReplacesEveryColumn) {
  EtlHost h;
  // Without a profile the writers work on the in-memory database.
  const std::string before = h.upsert(R"({"workspaceId":"w","name":"n","schemaJson":"{}"})");
  ASSERT_THAT(before, StartsWith(R"({"id":")"));
  // Switching to a profile changes the store behind the same host, so the row written just above
  // must not show up in the list that follows.
  ASSERT_THAT(h.host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-3"}})"),
              HasSubstr(R"("ok":true)"));
  EXPECT_EQ(h.call("etl_list_templates", R"({"workspaceId":"w"})"), "[]");

  // Sends every optional column, so the later upsert has something to clear, and an "id" of its
  // own, which the writer must not use.
  const std::string full =
      h.upsert(R"({"workspaceId":"ws-1","name":"Invoice","schemaJson":"{\"total\":\"number\"}",)"
               R"("description":"d","fingerprint":"fp","templateType":"file_template",)"
               R"("sourceFilePath":"a/b.xlsx","sourceResourceId":"r-1",)"
               R"("visualizationHtml":"<html></html>","folderBinding":"{}","id":"ignored"})");
  const auto first = from_text<ExtractionTemplateRecord>(full);
  // A generated id has 36 characters, the length of a hyphenated UUID; the "ignored" that was sent
  // has 7.
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.created_at, first.updated_at);
  // Comparing the whole text fixes the key order and shows that the schema stays an escaped string
  // rather than becoming a nested object. Only the id and the time are taken from the reply, and
  // the equality checked above lets created_at stand for both times.
  EXPECT_EQ(full, R"({"id":")" + first.id +
                      R"(","workspaceId":"ws-1","name":"Invoice","fingerprint":"fp",)"
                      R"("schemaJson":"{\"total\":\"number\"}","description":"d","createdAt":")" +
                      first.created_at + R"(","updatedAt":")" + first.created_at +
                      R"(","templateType":"file_template","sourceFilePath":"a/b.xlsx",)"
                      R"("sourceResourceId":"r-1","visualizationHtml":"<html></html>",)"
                      R"("folderBinding":"{}"})");
  EXPECT_EQ(h.stored(first.id), first);

  // The same scope and name updates that row: optional keys left out are cleared, the type falls
  // back to "data_table", the stored creation time stays while the reply shows this call's.
  const auto second = from_text<ExtractionTemplateRecord>(
      h.upsert(R"({"workspaceId":"ws-1","name":"Invoice","schemaJson":"5"})"));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.created_at, second.updated_at);
  // The row that should be stored is this reply with only the creation time put back to the first
  // call's. It is compared again after the refused writes.
  ExtractionTemplateRecord expected = second;
  expected.created_at = first.created_at;
  EXPECT_EQ(h.stored(first.id), expected);
  EXPECT_EQ(expected.template_type, "data_table");
  EXPECT_FALSE(expected.description);
  EXPECT_FALSE(expected.folder_binding);

  // With a library id the row is found by library and name, whatever its scope; the row keeps
  // its scope and the reply shows the request's.
  const auto in_library = from_text<ExtractionTemplateRecord>(
      h.upsert(R"({"workspaceId":"lib-1","name":"Form","schemaJson":"{}","libraryId":"lib-1"})"));
  // Scope ws-2 has no "Form" of its own, so getting the same id back can only come from the
  // library and name lookup.
  const auto via_library = from_text<ExtractionTemplateRecord>(
      h.upsert(R"({"workspaceId":"ws-2","name":"Form","schemaJson":"[]","libraryId":"lib-1"})"));
  EXPECT_EQ(via_library.id, in_library.id);
  EXPECT_EQ(via_library.workspace_id, "ws-2");
  // The schema changed to [] while the scope stayed lib-1, so the update did reach the row and
  // left its scope alone.
  EXPECT_EQ(h.stored(in_library.id).workspace_id, "lib-1");
  EXPECT_EQ(h.stored(in_library.id).schema_json, "[]");

  // Rows the search does not see still hold their scope and name; the failed write leaves the
  // stored rows as they were.
  struct Case {
    std::string params;
    std::string error;
  };
  // Blank fields are refused first, then bad JSON. Parser columns count from 1: in {"a":1,} the
  // brace after the stray comma is character 8. The two UNIQUE cases miss an existing row because
  // the library id is absent or different, try to insert and collide. The "chart" case does find
  // the Invoice row, and its update is refused. A null templateType is an error, although leaving
  // the key out selects the default.
  const Case refused[] = {
      {R"({"workspaceId":"","name":"n","schemaJson":"{}"})",
       "error: validation: workspace_id must not be empty"},
      {R"({"workspaceId":"w","name":"","schemaJson":"{}"})",
       "error: validation: template name must not be empty"},
      {R"({"workspaceId":"w","name":"n","schemaJson":""})",
       "error: validation: schema_json must not be empty"},
      {R"({"workspaceId":"w","name":"n","schemaJson":" "})",
       "error: validation: schema_json is not valid JSON: EOF while parsing a value at line 1 "
       "column 1"},
      {R"({"workspaceId":"w","name":"n","schemaJson":"{\"a\":1,}"})",
       "error: validation: schema_json is not valid JSON: trailing comma at line 1 column 8"},
      {R"({"workspaceId":"lib-1","name":"Form","schemaJson":"{}"})",
       "error: sqlite: UNIQUE constraint failed: extraction_templates.workspace_id, "
       "extraction_templates.name"},
      {R"({"workspaceId":"ws-1","name":"Invoice","schemaJson":"{}","libraryId":"lib-9"})",
       "error: sqlite: UNIQUE constraint failed: extraction_templates.workspace_id, "
       "extraction_templates.name"},
      {R"({"workspaceId":"ws-1","name":"Invoice","schemaJson":"{}","templateType":"chart"})",
       "error: sqlite: CHECK constraint failed: template_type IN ('data_table', "
       "'file_template')"},
      {R"({"workspaceId":"w","name":"n","schemaJson":"{}","templateType":null})",
       "error: invalid args `params` for command `etl_upsert_template`: invalid type: null, "
       "expected a string"},
      {R"({"name":"n","schemaJson":"{}"})",
       "error: invalid args `params` for command `etl_upsert_template`: missing field "
       "`workspaceId`"},
  };
  for (const Case& c : refused) {
    // All cases share one expectation line, so the trace is what tells which params failed.
    SCOPED_TRACE(c.params);
    EXPECT_EQ(h.upsert(c.params), c.error);
  }
  // The "chart" case aimed at this very row, so equality shows that its failed update changed no
  // column.
  EXPECT_EQ(h.stored(first.id), expected);
  // The exact list shows that no refused call added a row, and it fixes the order: Form before
  // Invoice. Invoice is listed although it began as a file_template, because its second upsert
  // changed the type.
  EXPECT_EQ(h.call("etl_list_all_templates_by_type", R"({"templateType":"data_table"})"),
            "[" + tallow::json::to_text(h.stored(in_library.id)) + "," +
                tallow::json::to_text(expected) + "]");
}

TEST(TesthostEtlTest, ExtractionsTakeTheTemplatesScopeAndGoWithTheirTemplate) {
  EtlHost h;
  ASSERT_THAT(h.host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-4"}})"),
              HasSubstr(R"("ok":true)"));
  // The resource is created in a real workspace, while the template below is accepted with a scope
  // that names no workspace made here.
  const std::string ws = h.first_id(h.call("create_workspace", R"({"params":{"name":"W"}})"));
  const std::string file =
      h.first_id(h.call("create_resource", R"({"params":{"workspaceId":")" + ws +
                                               R"(","name":"a.pdf","type":"file"}})"));
  // The scope differs from the resource's workspace on purpose, so the workspaceId of an
  // extraction tells which of the two it was taken from.
  const std::string tpl =
      h.first_id(h.upsert(R"({"workspaceId":"other-scope","name":"T","schemaJson":"{}"})"));
  // A fragment without braces: callers put "{" before it and continue with a comma and further
  // keys.
  const std::string ids = R"("resourceId":")" + file + R"(","templateId":")" + tpl + R"(")";

  // With no "source" sent, the row is expected to be "extracted" and to keep the confidence given.
  const std::string extracted =
      h.put("{" + ids + R"(,"fieldsJson":"{\"total\":3}","confidence":0.5,"modelId":"m"})");
  const auto e = from_text<EtlExtractionRecord>(extracted);
  EXPECT_EQ(extracted,
            R"({"id":")" + e.id + R"(","resourceId":")" + file + R"(","templateId":")" + tpl +
                R"(","workspaceId":"other-scope","fieldsJson":"{\"total\":3}",)"
                R"("source":"extracted","confidence":0.5,"modelId":"m","extractedAt":")" +
                e.extracted_at + R"("})");
  const auto generated =
      from_text<EtlExtractionRecord>(h.put("{" + ids +
                                           R"(,"fieldsJson":"[]","source":"generated",)"
                                           R"("confidence":0.3})"));
  // A generated extraction is stored with full confidence; the 0.3 that was sent is overridden.
  EXPECT_EQ(generated.confidence, 1.0);
  // Optional values left out are missing from the reply as keys, not written as null.
  const std::string bare = h.put("{" + ids + R"(,"fieldsJson":"{}"})");
  EXPECT_THAT(bare, Not(HasSubstr("confidence")));
  EXPECT_THAT(bare, Not(HasSubstr("modelId")));
  const auto listed = from_text<std::vector<EtlExtractionRecord>>(
      h.call("etl_list_extractions_by_resource", R"({"resourceId":")" + file + R"("})"));
  // Three puts for the same resource and template make three rows: unlike the template writer,
  // this one adds and does not replace.
  ASSERT_EQ(listed.size(), 3u);
  // Whole records are compared, so the stored row must also carry the confidence of 1.0 and not
  // just the reply.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), generated), 1);

  const std::string file_ids = R"("resourceId":")" + file + R"(")";
  struct Case {
    std::string params;
    std::string error;
  };
  // The source is matched by exact case, and an empty one is refused rather than treated as left
  // out. When both ids are unknown the error names the resource, so that is looked up first; an
  // unknown template is reported with the same "resource not found" wording.
  const Case refused[] = {
      {"{" + ids + R"(,"fieldsJson":""})", "error: validation: fields_json must not be empty"},
      {"{" + ids + R"(,"fieldsJson":"{"})",
       "error: validation: fields_json is not valid JSON: EOF while parsing an object at line 1 "
       "column 1"},
      {"{" + ids + R"(,"fieldsJson":"{}","source":"Extracted"})",
       "error: validation: source must be 'extracted' or 'generated', got 'Extracted'"},
      {"{" + ids + R"(,"fieldsJson":"{}","source":""})",
       "error: validation: source must be 'extracted' or 'generated', got ''"},
      {R"({"resourceId":"no-res","templateId":"no-tpl","fieldsJson":"{}"})",
       "error: resource not found: no-res"},
      {"{" + file_ids + R"(,"templateId":"no-tpl","fieldsJson":"{}"})",
       "error: resource not found: no-tpl"},
      {"{" + ids + R"(,"fieldsJson":"{}","confidence":"high"})",
       "error: invalid args `params` for command `etl_put_extraction`: invalid type: string "
       "\"high\", expected f64"},
      {"{" + file_ids + R"(,"fieldsJson":"{}"})",
       "error: invalid args `params` for command `etl_put_extraction`: missing field "
       "`templateId`"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(h.put(c.params), c.error);
  }
  const std::string by_template = R"({"templateId":")" + tpl + R"("})";
  // Still the three rows from above, so none of the refused puts left one behind.
  EXPECT_EQ(h.call("etl_count_extractions_by_template", by_template), "3");

  // A recycled resource still takes extractions.
  EXPECT_EQ(h.call("soft_delete_resources",
                   R"({"workspaceId":")" + ws + R"(","resourceIds":[")" + file + R"("]})"),
            "1");
  // This is the fourth extraction, so the delete below has four rows to take along.
  EXPECT_THAT(h.put("{" + ids + R"(,"fieldsJson":"{}"})"), StartsWith(R"({"id":)"));

  // Deleting the template takes its extractions with it; a second delete finds nothing.
  EXPECT_EQ(h.call("etl_delete_template", by_template), "\"" + tpl + "\"");
  EXPECT_EQ(h.call("etl_count_extractions_by_template", by_template), "0");
  // A missing template is a successful null for the query, but an error for the delete that
  // follows.
  EXPECT_EQ(h.call("etl_get_template_by_id", by_template), "null");
  EXPECT_EQ(h.call("etl_delete_template", by_template), "error: resource not found: " + tpl);
  // Here the key sits at the top level of the arguments, so the error names templateId itself and
  // not params.
  EXPECT_EQ(h.call("etl_delete_template", "{}"),
            "error: invalid args `templateId` for command `etl_delete_template`: command "
            "etl_delete_template missing required key templateId");
}

}  // namespace
