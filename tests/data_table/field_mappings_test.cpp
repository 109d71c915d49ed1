// Field mappings: the upsert's checks, listing and touching, and the commit-time decisions with
// their rule merges.
#include "data_table/field_mappings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.h"
#include "error_text.h"
#include "db/connection.h"
#include "support/catalogue_fixture.h"
#include "support/record_testing.h"

namespace tallow::data_table {
namespace {

using testing::error_of;

// The JSON fields of an upsert travel as strings, so an object given for ruleJson is a decode
// error even when it is empty. Parameters decode from a positional array as well as from a map.
TEST(FieldMappingRecordsTest, DecodingAndWrittenForm) {
  testing::expect_decode_cases<UpsertFieldMappingParams>({
      {R"([null,"t","k","n","l",1,"direct","confirmed",null,null,null])", "ok"},
      {R"({"dataTableResourceId":"t","dataTableFieldKey":"k","dataTableFieldName":"n",)"
       R"("sourceLabel":"l","confidence":1,"mappingType":"direct","status":"pending",)"
       R"("ruleJson":{}})",
       "invalid type: map, expected a string"},
      {R"({"dataTableResourceId":"t"})", "missing field `dataTableFieldKey`"},
  });
  testing::expect_decode_cases<ListFieldMappingsParams>({{R"(["t",null])", "ok"}});
  // Absent optionals are written as null instead of being left out, and evidenceJson stays a
  // quoted string, so "{}" is not expanded into an object.
  EXPECT_EQ(json::to_text(FieldMapping{7, "w", "t", "k", "n", "l", 0.5, "direct", "confirmed",
                                       std::nullopt, "{}", std::nullopt, "c", std::nullopt, "a",
                                       "b"}),
            R"({"id":7,"workspaceId":"w","dataTableResourceId":"t","dataTableFieldKey":"k",)"
            R"("dataTableFieldName":"n","sourceLabel":"l","confidence":0.5,"mappingType":"direct",)"
            R"("status":"confirmed","ruleJson":null,"evidenceJson":"{}","rejectionReason":null,)"
            R"("confirmedAt":"c","lastUsedAt":null,"createdAt":"a","updatedAt":"b"})");
}

// Merging is checked here without a database. Save and upsert differ in this respect: an upsert
// replaces the stored rule, while a commit merges into it.
TEST(CommittedRuleMergeTest, Cases) {
  using O = std::optional<std::string>;
  struct Case {
    O incoming;
    O stored;
    O merged;
  };
  // Merged objects come out with sorted keys, nested ones included, and stored keys missing from
  // the incoming rule survive. A strategy is trimmed before it is compared: " 取首行 " is already in
  // the stored list, so the list stays at two entries, and the single strategy text is rebuilt as
  // the first entry plus the rest after "兼容策略：". An example keeps its own spaces but adds a
  // trimmed copy to examples. Text that is not JSON passes through unchanged when nothing is
  // stored, yet gives way to a stored object; a JSON array yields no rule.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {O(R"({"kind":"alias"})"), std::nullopt, O(R"({"kind":"alias"})")},
      {O(R"({"kind":"alias"})"), O(R"({"kind":"alias","examples":["x"]})"),
       O(R"({"examples":["x"],"kind":"alias"})")},
      {O(R"({"kind":"alias","extractionStrategy":" 取首行 "})"),
       O(R"({"kind":"alias","extractionStrategies":["取表头右侧","取首行"],)"
         R"("extractionStrategy":"取表头右侧；兼容策略：取首行"})"),
       O(R"({"extractionStrategies":["取表头右侧","取首行"],)"
         R"("extractionStrategy":"取表头右侧；兼容策略：取首行","kind":"alias"})")},
      {O(R"({"z":1,"a":{"y":2,"b":3},"example":" e "})"), std::nullopt,
       O(R"({"a":{"b":3,"y":2},"example":" e ","examples":["e"],"z":1})")},
      {O("[1,2]"), std::nullopt, std::nullopt},
      {O("abc"), std::nullopt, O("abc")},
      {O(""), std::nullopt, O("")},
      {O("abc"), O(R"({"kind":"k","extractionStrategy":"s"})"),
       O(R"({"extractionStrategies":["s"],"extractionStrategy":"s","kind":"k"})")},
      {std::nullopt, O("[1]"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.incoming.value_or("<none>") + " / " + c.stored.value_or("<none>"));
    EXPECT_EQ(merge_committed_rule_json(c.incoming, c.stored), c.merged);
  }
}

// GoogleTest builds a new fixture for each test, so each starts with its own in-memory database.
// Member order matters: catalogue is built from conn, ws from catalogue, and table from both.
struct MappingFixture : ::testing::Test {
  sqlite::Connection conn = db::open_in_memory_database();
  testing::CatalogueBuilder catalogue{conn, "/nonexistent-profile"};
  std::string ws = catalogue.workspace("W");
  std::string table = catalogue.file(ws, std::nullopt, "t.xlsx");

  // Returns a request that passes the checks with the default status, so a test can change one
  // field and know which check answers. The workspace is left unset and has to be derived from the
  // table.
  UpsertFieldMappingParams upsert(const std::string& status = "confirmed") {
    return {std::nullopt, table, "金额", "金额", "合计", 0.9, "direct", status,
            std::nullopt,  std::nullopt, std::nullopt};
  }
  // Dumps the table as text, one line per row in id order, with "|" after each column. Nulls in
  // the two optional columns show as "-", and confirmed_at is reduced to 0 or 1 because its time
  // varies between runs.
  std::string rows() {
    std::string out;
    sqlite::Statement s = conn.prepare(
        "SELECT data_table_field_key, data_table_field_name, source_label, "
        "CAST(confidence AS TEXT), "
        "mapping_type, status, COALESCE(rule_json, '-'), COALESCE(rejection_reason, '-'), "
        "CAST(confirmed_at IS NOT NULL AS TEXT), workspace_id FROM data_table_field_mappings ORDER BY id");
    while (s.step()) {
      for (int c = 0; c < s.column_count(); ++c) out += s.get<std::string>(c) + "|";
      out += "\n";
    }
    return out;
  }
};

TEST_F(MappingFixture, UpsertRefusalsComeInOrderAndWriteNothing) {
  using Edit = std::function<void(UpsertFieldMappingParams&)>;
  struct Case {
    Edit edit;
    std::string error;
  };
  // The first case breaks two rules at once, and the label error shows that this check runs before
  // the confidence check; an ideographic space counts as blank. Types and statuses must match
  // exactly, with no trimming or case folding. An empty ruleJson is not treated as absent: it is
  // parsed and fails.
  const Case cases[] = {
      {[](auto& p) { p.source_label = "\u3000"; p.confidence = 2; }, "sourceLabel 不能为空"},
      {[](auto& p) { p.confidence = 1.0000001; }, "confidence 必须在 0 到 1 之间"},
      {[](auto& p) { p.confidence = -0.1; }, "confidence 必须在 0 到 1 之间"},
      {[](auto& p) { p.mapping_type = "Direct"; }, "无效 mappingType: Direct"},
      {[](auto& p) { p.mapping_type = " direct"; }, "无效 mappingType:  direct"},
      {[](auto& p) { p.status = "Confirmed"; }, "无效映射状态: Confirmed"},
      {[](auto& p) { p.rule_json = ""; },
       "ruleJson 不是有效 JSON: EOF while parsing a value at line 1 column 0"},
      {[](auto& p) { p.evidence_json = "{"; },
       "evidenceJson 不是有效 JSON: EOF while parsing an object at line 1 column 1"},
      {[](auto& p) { p.status = "rejected"; p.rejection_reason = "  "; },
       "拒绝映射时必须提供 rejectionReason"},
      {[](auto& p) { p.data_table_resource_id = "nope"; },
       "目标数据表资源不存在，无法推导 workspaceId"},
  };
  for (const Case& c : cases) {
    UpsertFieldMappingParams p = upsert();
    c.edit(p);
    EXPECT_EQ(error_of([&] { upsert_field_mapping(conn, p); }), c.error);
  }
  EXPECT_EQ(rows(), "");
  // With an explicit workspace the table lookup is not needed, so the unknown table that was
  // refused above is accepted, and the workspace is stored trimmed.
  UpsertFieldMappingParams given = upsert();
  given.data_table_resource_id = "nope";
  given.workspace_id = "  ws2 ";
  EXPECT_EQ(upsert_field_mapping(conn, given).workspace_id, "ws2");
}

TEST_F(MappingFixture, UpsertListAndTouch) {
  UpsertFieldMappingParams p = upsert();
  // The text "null" is valid JSON and is kept as a four-character string, distinct from an absent
  // rule.
  p.rule_json = "null";
  const FieldMapping first = upsert_field_mapping(conn, p);
  EXPECT_EQ(first.workspace_id, ws);
  EXPECT_EQ(first.rule_json, "null");
  EXPECT_TRUE(first.confirmed_at.has_value());
  const auto touched = touch_field_mapping(conn, first.id);
  ASSERT_TRUE(touched.has_value());
  EXPECT_EQ(touched->last_used_at, touched->updated_at);

  // Same table, key and label, so this updates the first row. The id, created_at and last_used_at
  // survive, while the omitted rule is cleared and the pending status clears confirmed_at.
  UpsertFieldMappingParams pending = upsert("pending");
  pending.rejection_reason = "kept";
  const FieldMapping second = upsert_field_mapping(conn, pending);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.rule_json, std::nullopt);
  EXPECT_EQ(second.confirmed_at, std::nullopt);
  EXPECT_EQ(second.last_used_at, touched->last_used_at);
  EXPECT_EQ(second.rejection_reason, "kept");
  // Touching returns nothing for a row that is no longer confirmed, just as for an unknown id.
  EXPECT_EQ(touch_field_mapping(conn, first.id), std::nullopt);
  EXPECT_EQ(touch_field_mapping(conn, 999), std::nullopt);

  UpsertFieldMappingParams spaced = upsert();
  spaced.source_label = "合计 ";
  spaced.data_table_field_key = "A";
  upsert_field_mapping(conn, spaced);
  // Key "A" was inserted last but is listed first, so the listing does not follow insertion order.
  const auto all = query_field_mappings(conn, {table, std::nullopt});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].data_table_field_key, "A");
  EXPECT_EQ(query_field_mappings(conn, {table, std::string("confirmed")}).size(), 1u);
  // An empty status is refused as invalid; only an absent one means no filter.
  EXPECT_EQ(error_of([&] { query_field_mappings(conn, {table, std::string("")}); }),
            "无效映射状态: ");
  EXPECT_EQ(error_of([&] { query_field_mappings(conn, {" ", std::nullopt}); }),
            "dataTableResourceId 不能为空");
}

TEST_F(MappingFixture, CommittedDecisionsCollapseClampAndMerge) {
  // The first two decisions are one mapping once spaces in key and label are normalised, so they
  // collapse into a single row.
  const std::vector<CommitMappingInput> decisions = {
      {" 金额", "金额", "合计 金额", 1.7, "confirmed", std::nullopt, "ev", std::nullopt},
      {"金额", "其他名", " 合计   金额 ", 0.1, "confirmed", "{\"x\":1}", std::nullopt,
       std::nullopt},
      {"日期", "日期", "时间", -0.2, "rejected", "abc", std::nullopt, "不对"},
  };
  save_committed_field_mappings(conn, ws, table, decisions, "t1");
  // The collapsed row takes its values from the first decision, including the key with its leading
  // space, and 1.7 is clamped to 1.0 as -0.2 is to 0.0. A confirmed decision without a rule gets
  // {"kind":"alias"}, while the rejected one keeps "abc" as given. The 日期 row has the lower id
  // although it came last in the input.
  EXPECT_EQ(rows(),
            "日期|日期|时间|0.0|approximate|rejected|abc|不对|0|" + ws +
                "|\n 金额|金额|合计 金额|1.0|approximate|confirmed|{\"kind\":\"alias\"}|-|1|" +
                ws + "|\n");
  // A later confirmation keeps the row's type, name and workspace and merges the stored rule.
  conn.execute("UPDATE data_table_field_mappings SET mapping_type = 'direct', "
               "rule_json = '{\"kind\":\"alias\",\"examples\":[\"x\"]}'");
  save_committed_field_mappings(
      conn, "other", table,
      {{"日期", "改名", "时间", 0.5, "confirmed", std::nullopt, std::nullopt, std::nullopt}}, "t2");
  // Confirming a rejected row also drops its rejection reason and sets confirmed_at.
  EXPECT_THAT(rows(), ::testing::HasSubstr(
                          "日期|日期|时间|0.5|direct|confirmed|{\"examples\":[\"x\"],\"kind\":"
                          "\"alias\"}|-|1|" + ws + "|"));

  struct Refusal {
    CommitMappingInput decision;
    std::string error;
  };
  const Refusal refusals[] = {
      {{"k", "n", "l", 0.5, "pending", {}, {}, {}}, "提交映射状态无效: pending"},
      {{"k", "n", " ", 0.5, "confirmed", {}, {}, {}}, "长期映射缺少 sourceLabel"},
      {{"k", "n", "l", 0.5, "rejected", {}, {}, std::string(" ")},
       "拒绝映射必须包含 rejectionReason"},
  };
  const std::string before = rows();
  for (const Refusal& r : refusals) {
    EXPECT_EQ(error_of([&] { save_committed_field_mappings(conn, ws, table, {r.decision}, "t"); }),
              r.error);
  }
  // "a  b" with "k" and "a b" with "k " normalise to the same mapping, so opposite decisions
  // conflict. The first entry is valid by itself, but the whole batch must leave the rows
  // unchanged.
  EXPECT_EQ(error_of([&] {
              save_committed_field_mappings(
                  conn, ws, table,
                  {{"k", "n", "a  b", 0.5, "confirmed", {}, {}, {}},
                   {"k ", "n", "a b", 0.5, "rejected", {}, {}, std::string("r")}},
                  "t");
            }),
            "同一映射 a b -> k  同时包含 confirmed 和 rejected 决定");
  EXPECT_EQ(rows(), before);

  const std::int64_t id = conn.query_row(
      "SELECT id FROM data_table_field_mappings WHERE status = 'confirmed' LIMIT 1",
      [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
  touch_reused_field_mappings(conn, "other-table", {id}, "t3");
  // A repeated id and an unknown one are both tolerated, and the matching row still gets its new
  // time.
  touch_reused_field_mappings(conn, table, {id, id, 12345}, "t4");
  EXPECT_EQ(conn.query_row("SELECT last_used_at FROM data_table_field_mappings WHERE id = ?1",
                           [](sqlite::Statement& s) { return s.get<std::string>(0); }, id),
            "t4");
}

}  // namespace
}  // namespace tallow::data_table
