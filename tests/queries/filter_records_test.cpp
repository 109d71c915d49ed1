/*
 * Checks how filter requests and statistics filters are decoded from JSON and how result pages and
 * statistics replies are written. Decoding has two routes, from an already parsed value and
 * straight from text, which may report different errors for the same input; the text route adds
 * line and column. The tables give the input, then the outcome on the value route, then the text
 * route's message where one is stated. Written forms are compared as whole strings, so key order
 * and the choice between null and a left-out key are fixed too.
 */
#include "queries/filter_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "queries/stats_records.h"
#include "support/record_testing.h"

namespace tallow::queries {
namespace {

using testing::DecodeCase;
using testing::expect_decode_cases;

// Stands at the end of each unknown-variant message, so the names, their order and the backticks
// must match the decoder's text exactly.
constexpr const char* kTemplateChoices =
    "one of `by_type`, `by_date`, `by_party`, `by_subject`, `composite`, `full_text`, `similar`, "
    "`by_recent`";

TEST(FilterRequestTest, MinimalObjectLeavesEveryOtherKeyNone) {
  const auto r =
      json::from_value<FilterRequest>(json::parse(R"({"workspaceId":"w1","template":"by_type"})"));
  // Everything not set here keeps its default, and comparing whole records makes a stray value in
  // another field fail.
  FilterRequest expected;
  expected.workspace_id = "w1";
  expected.template_ = FilterTemplate::ByType;
  EXPECT_EQ(r, expected);
}

TEST(FilterRequestTest, FullObjectKeepsValuesAsGiven) {
  // Decoding neither trims nor clamps: the blanks in " w ", the empty query, -3 days and limit 0
  // arrive unchanged. The template may be an object with the name as its single key and null as
  // value, the integer 100 is accepted for a decimal field, null means none, and the unknown key
  // sort is ignored.
  const auto r = json::from_text<FilterRequest>(
      R"({"workspaceId":" w ","template":{"by_recent":null},"query":"","docType":"合同",)"
      R"("dateFrom":"2024-01-01","dateTo":null,"parties":["甲","乙"],"amountMin":100,)"
      R"("amountMax":2.5,"recentDays":-3,"cursor":"c1","limit":0,"sort":{"by":"name"}})");
  EXPECT_EQ(r.workspace_id, " w ");
  EXPECT_EQ(r.template_, FilterTemplate::ByRecent);
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.doc_type, "合同");
  EXPECT_EQ(r.date_from, "2024-01-01");
  EXPECT_EQ(r.date_to, std::nullopt);
  EXPECT_EQ(r.parties, (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(r.amount_min, 100.0);
  EXPECT_EQ(r.amount_max, 2.5);
  EXPECT_EQ(r.recent_days, -3);
  EXPECT_EQ(r.cursor, "c1");
  EXPECT_EQ(r.limit, 0);
}

TEST(FilterRequestTest, DecodeErrors) {
  const std::string unknown = std::string("unknown variant `byType`, expected ") + kTemplateChoices;
  // Columns count from 1 and mostly mark the last character read: in {"workspaceId":"w"} the
  // closing brace is column 19. A null template is reported at its first letter instead, column
  // 13. Only 64-bit integers pass for limit, so 20.0 and 9223372036854775808, one above the
  // largest, are refused. Keys match by case, so Limit is just an unknown key.
  expect_decode_cases<FilterRequest>({
      {R"({"workspaceId":"w"})", "missing field `template`",
       "missing field `template` at line 1 column 19"},
      {R"({})", "missing field `workspaceId`", "missing field `workspaceId` at line 1 column 2"},
      {R"({"template":null,"workspaceId":"w"})", "invalid type: null, expected string or map",
       "expected value at line 1 column 13"},
      {R"({"workspaceId":"w","template":"byType"})", unknown, unknown + " at line 1 column 38"},
      {R"({"workspaceId":"w","template":"BY_TYPE"})",
       std::string("unknown variant `BY_TYPE`, expected ") + kTemplateChoices},
      {R"({"workspaceId":"w","template":"by-type"})",
       std::string("unknown variant `by-type`, expected ") + kTemplateChoices},
      {R"({"workspaceId":"w","template":{"by_date":1}})",
       "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 42"},
      {R"({"workspaceId":"w","template":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"workspaceId":"w","template":{"by_type":null,"by_date":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"workspaceId":"w","template":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"workspaceId":"w","template":"by_type","limit":20.0})",
       "invalid type: floating point `20.0`, expected i64",
       "invalid type: floating point `20.0`, expected i64 at line 1 column 52"},
      {R"({"workspaceId":"w","template":"by_type","limit":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"workspaceId":"w","template":"by_type","amountMin":"100"})",
       "invalid type: string \"100\", expected f64"},
      {R"({"workspaceId":"w","template":"by_type","parties":"甲"})",
       "invalid type: string \"甲\", expected a sequence"},
      {R"({"workspaceId":"w","template":"by_type","parties":["甲",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"workspaceId":null,"template":"by_type"})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 19"},
      {R"("abc")", "invalid type: string \"abc\", expected struct FilterRequest",
       "invalid type: string \"abc\", expected struct FilterRequest at line 1 column 5"},
      {R"(null)", "invalid type: null, expected struct FilterRequest"},
      // The value path visits members in byte order of their keys, the text path in text order.
      {R"({"workspaceId":1,"amountMin":"x","template":"by_type"})",
       "invalid type: string \"x\", expected f64",
       "invalid type: integer `1`, expected a string at line 1 column 16"},
      {R"({"Limit":1,"limit":"x"})", "invalid type: string \"x\", expected i64"},
      // A bad member is reported before a missing required key.
      {R"({"limit":"x"})", "invalid type: string \"x\", expected i64"},
      // A key given twice is refused on both paths.
      {R"({"workspaceId":"a","workspaceId":"b","template":"by_type"})",
       "duplicate field `workspaceId`", "duplicate field `workspaceId` at line 1 column 32"},
  });
}

TEST(FilterRequestTest, ArrayFormNeedsAllTwelveElements) {
  // The array form has no names, so all twelve places must be filled, with null for none. With
  // eleven the closing bracket at column 60 comes too early. With thirteen the value route counts
  // them all, while the text route stops at column 66, where the thirteenth begins. A trailing
  // comma is not valid JSON, so only the text route has a message for it.
  expect_decode_cases<FilterRequest>({
      {R"(["w","by_date",null,null,"2024-01-01",null,null,null,null,null,null,null])", "ok"},
      {R"(["w","by_date",null,null,null,null,null,null,null,null,null])",
       "invalid length 11, expected struct FilterRequest with 12 elements",
       "invalid length 11, expected struct FilterRequest with 12 elements at line 1 column 60"},
      {R"(["w","by_date",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 13, expected fewer elements in array",
       "trailing characters at line 1 column 66"},
      {R"(["w","by_date",null,null,null,null,null,null,null,null,null,null,])", "",
       "trailing comma at line 1 column 66"},
      {R"([])", "invalid length 0, expected struct FilterRequest with 12 elements"},
  });
  // Meaning goes by position, counted from 0: 4 is dateFrom, 6 parties, 7 amountMin, 9 recentDays
  // and 11 limit. A changed field order would put values into the wrong fields.
  const auto r = json::from_value<FilterRequest>(
      json::parse(R"(["w",{"by_date":null},null,null,"2024-01-01",null,["p"],1,null,7,null,5])"));
  EXPECT_EQ(r.template_, FilterTemplate::ByDate);
  EXPECT_EQ(r.date_from, "2024-01-01");
  EXPECT_EQ(r.parties, std::vector<std::string>{"p"});
  EXPECT_EQ(r.amount_min, 1.0);
  EXPECT_EQ(r.recent_days, 7);
  EXPECT_EQ(r.limit, 5);
}

TEST(FilterTemplateTest, EveryNameReadsAndWritesBack) {
  const std::vector<std::pair<FilterTemplate, std::string>> names = {
      {FilterTemplate::ByType, "by_type"},      {FilterTemplate::ByDate, "by_date"},
      {FilterTemplate::ByParty, "by_party"},    {FilterTemplate::BySubject, "by_subject"},
      {FilterTemplate::Composite, "composite"}, {FilterTemplate::FullText, "full_text"},
      {FilterTemplate::Similar, "similar"},     {FilterTemplate::ByRecent, "by_recent"}};
  for (const auto& [value, name] : names) {
    // Both spellings are read, the plain string and the single-key object, but the string is the
    // one written.
    EXPECT_EQ(json::from_value<FilterTemplate>(json::parse("\"" + name + "\"")), value);
    EXPECT_EQ(json::from_text<FilterTemplate>("{\"" + name + "\":null}"), value);
    EXPECT_EQ(json::to_text(value), "\"" + name + "\"");
  }
}

TEST(ResourceStatsFilterTest, Decoding) {
  // An empty object is enough, as no key is required, yet the array form needs all six places. The
  // unknown key x is ignored.
  expect_decode_cases<ResourceStatsFilter>({
      {R"({})", "ok"},
      {R"({"kind":"file","extension":".PDF","pathPrefix":"a/b","since":"","until":null,"x":1})",
       "ok"},
      {R"([null,null,null,null,null,null])", "ok"},
      {R"(["file",null,null,null,null])",
       "invalid length 5, expected struct ResourceStatsFilter with 6 elements"},
      {R"([null,null,null,null,null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {R"("file")", "invalid type: string \"file\", expected struct ResourceStatsFilter"},
      {R"({"kind":1})", "invalid type: integer `1`, expected a string"},
  });
  // The optional argument: null (like an absent key) is no filter at all.
  EXPECT_EQ(json::from_value<std::optional<ResourceStatsFilter>>(json::parse("null")),
            std::nullopt);
  // An empty object is a filter that sets nothing, which stays distinct from having no filter.
  EXPECT_EQ(json::from_value<std::optional<ResourceStatsFilter>>(json::parse("{}")),
            ResourceStatsFilter{});
}

TEST(FilterResultPageTest, WrittenForm) {
  FilterHit bare;
  bare.resource_id = "r1";
  bare.name = "a.pdf";
  bare.rel_path = "docs/a.pdf";
  bare.updated_at = "t1";
  FilterHit full = bare;
  full.doc_type = "contract";
  full.classification = "internal";
  full.doc_date = "2024-05-01";
  full.doc_language = "zh-CN";
  // The field is a float: it must be written as 0.7, not with the digits of its value widened to
  // double, 0.699999988079071.
  full.importance = 0.7f;
  full.subjects = std::vector<std::string>{"税务"};
  full.summary = "s";
  FilterHit nan_importance = bare;
  // JSON has no NaN, so this importance has to come out as null, like a missing one.
  nan_importance.importance = std::numeric_limits<float>::quiet_NaN();

  FilterResultPage page;
  page.items = {bare, full, nan_importance};
  page.total = 3;
  // Unset fields are written in two ways: docType, classification, docDate, docLanguage,
  // importance and nextCursor appear as null, while subjects, summary and degradationReason are
  // left out.
  EXPECT_EQ(
      json::to_text(page),
      R"({"items":[)"
      R"({"resourceId":"r1","name":"a.pdf","relPath":"docs/a.pdf","docType":null,"classification":null,"docDate":null,"docLanguage":null,"importance":null,"updatedAt":"t1"},)"
      R"({"resourceId":"r1","name":"a.pdf","relPath":"docs/a.pdf","docType":"contract","classification":"internal","docDate":"2024-05-01","docLanguage":"zh-CN","importance":0.7,"updatedAt":"t1","subjects":["税务"],"summary":"s"},)"
      R"({"resourceId":"r1","name":"a.pdf","relPath":"docs/a.pdf","docType":null,"classification":null,"docDate":null,"docLanguage":null,"importance":null,"updatedAt":"t1"}],)"
      R"("total":3,"nextCursor":null,"degraded":false})");

  // total is not taken from the items: it stays 3 with an empty list.
  page.items.clear();
  page.next_cursor = "n";
  page.degraded = true;
  page.degradation_reason = "timeout";
  EXPECT_EQ(
      json::to_text(page),
      R"({"items":[],"total":3,"nextCursor":"n","degraded":true,"degradationReason":"timeout"})");
}

TEST(ResourceStatsReplyTest, WrittenForm) {
  // Designated initialisers must follow the order in which the members are declared. The sums
  // agree, 2 + 1 = 3 and 4000 + 96 = 4096, and groups are written in the order given.
  ResourceStatsReply reply{.total = 3,
                           .total_size = 4096,
                           .groups = {{"pdf", 2, 4000}, {"no_ext", 1, 96}},
                           .group_by = "extension"};
  EXPECT_EQ(json::to_text(reply),
            R"({"total":3,"totalSize":4096,"groups":[{"key":"pdf","count":2,"totalSize":4000},)"
            R"({"key":"no_ext","count":1,"totalSize":96}],"groupBy":"extension"})");
}

}  // namespace
}  // namespace tallow::queries
