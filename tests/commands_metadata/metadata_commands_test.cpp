// get_resource_metadata and find_similar_resources: the view of one resource, the similar-resource
// filter's conditions, ranking by each resource's most important row, limits and its log entry.
#include <fmt/format.h>

#include "commands_metadata/metadata_fixture.h"

namespace tallow::commands::metadata {
namespace {

// Seeds each test with four resources in workspace 'w' and one in 'other'. The base fixture has
// already made the database and registered the commands when this constructor runs, and GoogleTest
// builds a new instance per test, so rows added or tables dropped by one test don't reach the
// next.
struct SimilarTest : MetadataCommandsTest {
  SimilarTest() {
    // The eighth value is updated_at. 'd' is the newest resource but gets no metadata row below,
    // so it would head any newest-first list that failed to require one.
    add_resources(
        "('a', 'w', 'file', 'text', 'a.pdf', 'x/a.pdf', 't', '2026-01-01', 'm'), "
        "('b', 'w', 'file', 'text', 'b.pdf', 'b.pdf', 't', '2026-01-03', 'm'), "
        "('c', 'w', 'folder', 'folder', 'c', 'c', 't', '2026-01-02', 'm'), "
        "('d', 'w', 'file', 'text', 'd.pdf', 'd.pdf', 't', '2026-01-09', 'm'), "
        "('o', 'other', 'file', 'text', 'o.pdf', 'o.pdf', 't', '2026-01-01', 'm')");
    // 'a' carries a deleted_at and is still expected in replies, so these commands don't hide such
    // rows. 'o' shares the docType of 'a' and 'b', which leaves the workspace condition as the
    // only thing keeping it out. 'c' gets an empty docType, to be told apart from a null filter.
    exec("UPDATE resources SET doc_type = '合同', classification = 'internal', metadata_json = "
         "'{\"k\":1}', deleted_at = 't' WHERE id = 'a'; UPDATE resources SET doc_type = '合同' "
         "WHERE id IN ('b', 'o'); UPDATE resources SET doc_type = '' WHERE id = 'c'");
    // The best importance is 0.9 for both 'a' and 'b', 0.2 for 'c' and 0.99 for 'o', so a leak
    // from the other workspace would show up in first place. 'b' is later than 'a' both in the
    // resource's date and in its metadata's, which settles their tie. The rows of 'a' go in out of
    // kind order, so a sorted reply can't come from insertion order.
    add_metadata(
        "('a', 'subjects', 0.3, 'user', '[\"s\"]', NULL, 'c', 'u1'), "
        "('a', 'entities.party', 0.9, 'ai-organize', '{\"p\":[\"ACME Ltd\",\"北京公司\"]}', 'm', "
        "'c', 'u2'), "
        "('a', 'full', 0.5, 'ai-summary', '{}', 'm', 'c', 'u3'), "
        "('a', 'entities', 0.1, 'ai-summary', '{}', 'm', 'c', 'u4'), "
        "('b', 'entities.party', 0.9, 'ai-organize', '{\"p\":[\"acme 50%\"]}', NULL, 'c', 'u5'), "
        "('c', 'full', 0.2, 'ai-organize', '{}', NULL, 'c', 'u6'), "
        "('o', 'entities.party', 0.99, 'ai-organize', '{\"p\":[\"ACME\"]}', NULL, 'c', 'u7')");
  }
  // The request is pasted in unquoted, so it must already be valid JSON.
  std::string similar(std::string_view request) {
    return call("find_similar_resources", std::string(R"({"request":)") + std::string(request) +
                                              "}");
  }
  // The hits' ids in order.
  std::string ids(std::string_view request) {
    // Scans the reply text instead of parsing it. The searched pattern is 14 characters long, so p
    // + 14 is the first character of the id; this works only while every seeded id is a single
    // letter.
    const std::string reply = similar(request);
    std::string out;
    for (std::size_t p = reply.find(R"("resourceId":")"); p != std::string::npos;
         p = reply.find(R"("resourceId":")", p + 1)) {
      out += reply[p + 14];
    }
    return out;
  }
};

TEST_F(SimilarTest, GetResourceMetadataAnswersTheViewWithChosenKinds) {
  // The expected text stops before the value of aiState, and the comparison below covers just that
  // prefix.
  const std::string head =
      R"({"resourceId":"a","name":"a.pdf","relPath":"x/a.pdf","kind":"file","docType":"合同",)"
      R"("classification":"internal","docDate":null,"docLanguage":null,"metadataJson":"{\"k\":1}",)"
      R"("description":null,"aiState":)";
  const std::string reply =
      call("get_resource_metadata", R"({"workspaceId":"w","resourceId":"a"})");
  EXPECT_EQ(reply.substr(0, head.size()), head);
  // Ascending kind text: entities, entities.party, full, subjects.
  EXPECT_LT(reply.find(R"("metadataKind":"entities")"), reply.find("entities.party"));
  EXPECT_LT(reply.find("entities.party"), reply.find(R"("metadataKind":"full")"));
  EXPECT_LT(reply.find(R"("metadataKind":"full")"), reply.find(R"("metadataKind":"subjects")"));
  EXPECT_NE(reply.find(R"({"resourceId":"a","metadataKind":"subjects","importance":0.3,)"
                       R"("domain":"user","contentJson":"[\"s\"]","modelId":null,)"
                       R"("createdAt":"c","updatedAt":"u1"})"),
            std::string::npos);
  // An empty list of kinds means no filter, so the reply equals the one without the key.
  EXPECT_EQ(call("get_resource_metadata",
                 R"({"workspaceId":"w","resourceId":"a","includeMetadataKinds":[]})"),
            reply);
  // Kinds are matched exactly: "FULL" doesn't find 'full' and the unknown "x" is ignored without
  // an error, which leaves only subjects.
  const std::string only = call(
      "get_resource_metadata",
      R"({"workspaceId":"w","resourceId":"a","includeMetadataKinds":["subjects","FULL","x"]})");
  EXPECT_EQ(only.substr(only.find("\"metadata\":")),
            R"("metadata":[{"resourceId":"a","metadataKind":"subjects","importance":0.3,)"
            R"("domain":"user","contentJson":"[\"s\"]","modelId":null,"createdAt":"c",)"
            R"("updatedAt":"u1"}]})");
  // A known resource without metadata still answers its view, with an empty list rather than null.
  EXPECT_NE(call("get_resource_metadata", R"({"workspaceId":"w","resourceId":"d"})")
                .find(R"("metadata":[]})"),
            std::string::npos);
  // A resource that exists in another workspace answers the same null as an unknown id.
  EXPECT_EQ(call("get_resource_metadata", R"({"workspaceId":"w","resourceId":"o"})"), "null");
  EXPECT_EQ(call("get_resource_metadata", R"({"workspaceId":"w","resourceId":"zz"})"), "null");
  EXPECT_EQ(call("get_resource_metadata", R"({"workspaceId":"w"})"),
            "error: invalid args `resourceId` for command `get_resource_metadata`: command "
            "get_resource_metadata missing required key resourceId");
}

TEST_F(SimilarTest, FilterConditionsRankingAndLimits) {
  // Each ids string spells the expected hits in order. A party is a case-insensitive substring:
  // "acme" finds both "ACME Ltd" and "acme 50%". Several parties must all match, so adding "北京"
  // leaves only 'a'. Even an empty party drops 'c', which has no entities.party row. The amounts
  // are accepted but don't narrow the result, and limit 0 still gives one hit.
  const struct {
    std::string request;
    std::string ids;
  } cases[] = {
      // Every resource of the workspace with a metadata row: by best importance, then newest.
      {R"({"workspaceId":"w"})", "bac"},
      {R"({"workspaceId":"w","docType":"合同"})", "ba"},
      {R"({"workspaceId":"w","docType":""})", "c"},
      {R"({"workspaceId":"w","docType":null})", "bac"},
      {R"({"workspaceId":"w","parties":["acme"]})", "ba"},
      {R"({"workspaceId":"w","parties":[""]})", "ba"},
      {R"({"workspaceId":"w","parties":["ACME","北京"]})", "a"},
      // Wildcards in a party match themselves.
      {R"({"workspaceId":"w","parties":["50%"]})", "b"},
      {R"({"workspaceId":"w","parties":["_"]})", ""},
      {R"({"workspaceId":"w","amountMin":1.5,"amountMax":2})", "bac"},
      {R"({"workspaceId":"w","limit":0})", "b"},
      {R"({"workspaceId":"w","limit":2})", "ba"},
      {R"({"workspaceId":"w","limit":1000})", "bac"},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.request), c.ids) << c.request;

  // Each hit carries its resource's most important row.
  EXPECT_EQ(similar(R"({"workspaceId":"w","docType":"合同","parties":["北京"]})"),
            R"({"hits":[{"resourceId":"a","name":"a.pdf","relPath":"x/a.pdf",)"
            R"("metadataKind":"entities.party","importance":0.9,"domain":"ai-organize",)"
            R"("contentJson":"{\"p\":[\"ACME Ltd\",\"北京公司\"]}"}],"total":1})");
  // An unknown workspace is an empty result, not an error.
  EXPECT_EQ(similar(R"({"workspaceId":"none"})"), R"({"hits":[],"total":0})");
}

TEST_F(SimilarTest, EachRunIsLoggedAndBadRequestsAreRefused) {
  similar(R"({"workspaceId":"w"})");
  // The quote and the backslash check that the log summary writes texts escaped, so a value can't
  // be mistaken for the end of its field.
  similar(R"({"workspaceId":"w","docType":"合\"同","parties":["a\\b","x"]})");
  // A search covers no single resource, so resource_id is NULL; coalesce is needed because joining
  // NULL with || would make the whole row vanish from group_concat. The hit count is taken after
  // filtering: 3 for b, a and c, then 0.
  EXPECT_EQ(text("SELECT group_concat(workspace_id || '|' || coalesce(resource_id, 'NULL') || '|' "
                 "|| operation_kind || '|' || payload_summary, ';') FROM meta_operations"),
            R"(w|NULL|find_similar|doc_type=None parties=[] hit=3;)"
            R"(w|NULL|find_similar|doc_type=Some("合\"同") parties=["a\\b", "x"] hit=0)");
  const std::string prefix =
      "error: invalid args `request` for command `find_similar_resources`: ";
  // Unlike docType, which accepts null as no filter, parties refuses null and has to be left out
  // or be a list.
  const struct {
    std::string request;
    std::string error;
  } bad[] = {
      {R"({"docType":"x"})", prefix + "missing field `workspaceId`"},
      {R"({"workspaceId":"w","limit":-1})", prefix + "invalid value: integer `-1`, expected usize"},
      {R"({"workspaceId":"w","limit":2.5})",
       prefix + "invalid type: floating point `2.5`, expected usize"},
      {R"({"workspaceId":"w","parties":null})",
       prefix + "invalid type: null, expected a sequence"},
      {R"({"workspaceId":"w","amountMin":"1"})",
       prefix + "invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : bad) EXPECT_EQ(similar(c.request), c.error) << c.request;

  // A failing filter answers the database's text and logs nothing.
  exec("DROP TABLE resource_metadata");
  EXPECT_EQ(similar(R"({"workspaceId":"w"})"), "error: no such table: resource_metadata");
  // Still the two runs from the top of the test: neither the refused requests nor the failed
  // search added a row.
  EXPECT_EQ(text("SELECT count(*) FROM meta_operations"), "2");
  EXPECT_EQ(call("get_resource_metadata", R"({"workspaceId":"w","resourceId":"a"})"),
            "error: no such table: resource_metadata");

  // Poisoning comes last because the fixture's own text() and exec() take the same lock, so no SQL
  // check could follow it.
  poison();
  EXPECT_EQ(similar(R"({"workspaceId":"w"})"),
            "error: db lock poisoned: poisoned lock: another task failed inside");
  EXPECT_EQ(call("get_resource_metadata", R"({"workspaceId":"w","resourceId":"a"})"),
            "error: db lock poisoned: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tallow::commands::metadata
