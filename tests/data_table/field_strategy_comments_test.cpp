// The field comment grammar, the strategy text of a mapping's rule, the strategy line, the merge
// of an edit and the refresh over a stored meta.
#include "data_table/field_strategy_comments.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "data_table/meta_storage.h"
#include "db/connection.h"
#include "support/catalogue_fixture.h"
#include "support/record_testing.h"

namespace tallow::data_table {
namespace {

// Segments end at a newline or an ASCII semicolon, not at the full-width ；, so 甲；乙 stays one
// segment. A marker counts only at the start of a segment, after any blanks including U+3000;
// x【AI提取】y is therefore user text. An 【AI提取】 segment swallows the rest of its line, while an
// [AI建议] segment stops at the next semicolon, which is why 人工备注 survives in the last case.
TEST(FieldCommentGrammarTest, UserText) {
  struct Case {
    std::optional<std::string> comment;
    // What the user wrote, with segments trimmed, empty ones dropped and the rest joined by "; ".
    // A null comment gives an empty string, not a null.
    std::string user_text;
  };
  for (const Case& c : std::vector<Case>{
           {"客户名称; 【AI提取】旧策略\n【AI提取】发票号码：取右上角", "客户名称"},
           {"a;b ; ;c", "a; b; c"},
           {"[AI建议] 改成日期; 备注", "备注"},
           {"  \u3000【AI提取】x; y\n备注", "备注"},
           {"x【AI提取】y", "x【AI提取】y"},
           {"备注【AI提取】", "备注【AI提取】"},
           {"甲；乙", "甲；乙"},
           {"单位：元\r\n含税;;  备注 ", "单位：元; 含税; 备注"},
           {"a\rb", "a\rb"},
           {"", ""},
           {" \u3000\t\n ", ""},
           {std::nullopt, ""},
           {"[AI建议]改为日期; 人工备注\n【AI提取】a; b", "人工备注"},
       }) {
    SCOPED_TRACE(c.comment.value_or("<none>"));
    EXPECT_EQ(strip_ai_segments_from_comment(c.comment), c.user_text);
  }
  EXPECT_EQ(collect_user_comment_segments("a\nb;c"), (std::vector<std::string>{"a", "b", "c"}));
  // CRLF counts as one line break, whereas a lone CR, as in the a\rb case above, stays inside its
  // segment.
  EXPECT_EQ(strip_ai_segments_from_comment("a\r\nb"), strip_ai_segments_from_comment("a\nb"));
}

// The strategy is trimmed, then up to three examples follow. Blank and non-string examples are
// skipped without using up a place: from A1, " ", B2, 5, C3, D4 the result keeps A1, B2, C3 and
// drops D4. Examples that are not an array are ignored, and 见示例格式 comes back without its list. A
// rule that is null, not JSON, not an object, or has no non-empty string strategy gives no text.
TEST(FieldCommentGrammarTest, StrategyTextOfARule) {
  struct Case {
    std::optional<std::string> rule;
    std::optional<std::string> text;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"extractionStrategy":" 取右上角编号 ","examples":["A1"," ","B2",5,"C3","D4"]})",
            "取右上角编号；示例值：A1、B2、C3"},
           {R"({"extractionStrategy":" 取右上角编号 ","examples":["A001",5," ","A002","A003","A004"]})",
            "取右上角编号；示例值：A001、A002、A003"},
           {R"({"extractionStrategy":"见示例格式","examples":["A001"]})", "见示例格式"},
           {R"({"extractionStrategy":"取左上","examples":"A"})", "取左上"},
           {R"({"extractionStrategy":""})", std::nullopt},
           {R"({"extractionStrategy":5})", std::nullopt},
           {R"({"examples":["a"]})", std::nullopt},
           {R"(["extractionStrategy"])", std::nullopt},
           {"not json", std::nullopt},
           {std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(c.rule.value_or("<none>"));
    EXPECT_EQ(format_field_strategy_text(c.rule), c.text);
  }
}

// Labels come out sorted, whatever order the rows had. If no row has a strategy, the line is a
// 可能来源字段 list joined by 、; one strategy is enough to switch to entries joined by ；, where rows
// without one show just their label.
TEST(FieldCommentGrammarTest, StrategyLine) {
  struct Row {
    std::string label;
    std::optional<std::string> strategy;
  };
  struct Case {
    std::vector<Row> rows;
    // Null when no usable label remains: a label made of blanks is dropped even if its row carries
    // a strategy. Labels that differ in case and spacing merge into one entry, so "Invoice  No"
    // supplies the spelling and "invoice no" the strategy.
    std::optional<std::string> line;
  };
  for (const Case& c : std::vector<Case>{
           {{{"b", std::nullopt}, {"A", std::nullopt}, {"c", "取右上角"}}, "【AI提取】A；b；c：取右上角"},
           {{{"总额", std::nullopt}, {"合计", std::nullopt}}, "【AI提取】可能来源字段：合计、总额"},
           {{{"Invoice  No", std::nullopt}, {"invoice no", "取编号"}}, "【AI提取】Invoice No：取编号"},
           {{{"ab", std::nullopt}, {"a", std::nullopt}}, "【AI提取】可能来源字段：a、ab"},
           {{{" \u3000 ", "x"}}, std::nullopt},
           {{}, std::nullopt},
       }) {
    std::vector<ConfirmedFieldStrategyRow> rows;
    for (const Row& r : c.rows) rows.push_back({"k", "n", r.label, r.strategy});
    // The pointers are taken in a second pass, once rows has stopped growing, because a push_back
    // that reallocates would leave earlier ones dangling.
    std::vector<const ConfirmedFieldStrategyRow*> refs;
    for (const auto& r : rows) refs.push_back(&r);
    EXPECT_EQ(build_field_strategy_line(refs), c.line);
  }
  EXPECT_EQ(normalize_source_label(" Invoice \t No\u3000"), "Invoice No");
}

// An edit replaces the user's part only. The strategy line comes from the previous comment,
// trimmed, and one typed into the edit is discarded, as 伪造 shows. When neither part has anything
// left the result is null, not an empty string.
TEST(FieldCommentGrammarTest, MergeKeepsThePreviousStrategyLine) {
  struct Case {
    std::optional<std::string> previous;
    std::optional<std::string> edited;
    std::optional<std::string> merged;
  };
  for (const Case& c : std::vector<Case>{
           {"旧备注\n【AI提取】x：y", "新备注", "新备注\n【AI提取】x：y"},
           {"旧备注\n【AI提取】x：y", "", "【AI提取】x：y"},
           {"旧备注\r\n  【AI提取】x：y  ", "新备注\n【AI提取】伪造", "新备注\n【AI提取】x：y"},
           {"旧备注", "  ", std::nullopt},
           {std::nullopt, "a;b", "a; b"},
       }) {
    EXPECT_EQ(merge_comment_with_ai_strategy_line(c.previous, c.edited), c.merged);
  }
}

// Parameters decode from a positional array or from an object. The field keys may be left out, but
// the resource id may not, so ["r"] passes and [] fails.
TEST(FieldCommentGrammarTest, RefreshParamsDecoding) {
  testing::expect_decode_cases<RefreshFieldStrategyCommentsParams>({
      {R"(["r"])", "ok"},
      {R"(["r",["a"]])", "ok"},
      {R"([])", "invalid length 0, expected struct RefreshFieldStrategyCommentsParams with 2 elements"},
      {R"(["r",null,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"resourceId":"r","fieldKeys":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"resourceId":"r","fieldKeys":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"fieldKeys":[]})", "missing field `resourceId`"},
  });
}

// Members initialise in declaration order, and each one needs those above it: the catalogue writes
// through conn, and the table's file belongs to the workspace ws.
struct RefreshFixture : ::testing::Test {
  sqlite::Connection conn = db::open_in_memory_database();
  testing::CatalogueBuilder catalogue{conn, "/nonexistent-profile"};
  std::string ws = catalogue.workspace("W");
  std::string table = catalogue.file(ws, std::nullopt, "t.xlsx");

  void store(std::vector<MetaField> fields) {
    DataTableMeta meta;
    meta.file_id = table;
    meta.fields = std::move(fields);
    // A fixed stamp, so the test can tell whether a refresh touched it.
    meta.updated_at = "t0";
    save_data_table_meta(conn, table, meta);
  }
  // An empty rule is bound as SQL NULL. The mapping counts as confirmed unless the caller passes
  // another status.
  void map(const std::string& key, const std::string& name, const std::string& label,
           const std::optional<std::string>& rule, const std::string& status = "confirmed") {
    conn.execute(
        "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id, "
        "data_table_field_key, data_table_field_name, source_label, status, rule_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        ws, table, key, name, label, status, rule);
  }
  // Reads the comments back from the database in field order, so store must have run first.
  std::vector<std::optional<std::string>> comments() {
    std::vector<std::optional<std::string>> out;
    const auto meta = load_data_table_meta(conn, table);
    for (const auto& f : meta->fields) out.push_back(f.comment);
    return out;
  }
};

// Follows one stored meta through a full refresh, a repeat, and refreshes limited to chosen keys
// after all mappings are rejected.
TEST_F(RefreshFixture, RewritesStrategyLinesFromConfirmedMappings) {
  const auto field = [](std::string name, std::string column,
                        std::optional<std::string> comment,
                        std::optional<std::string> semantic_path = std::nullopt) {
    MetaField f;
    f.name = std::move(name);
    f.column = std::move(column);
    f.type = "text";
    f.comment = std::move(comment);
    f.semantic_path = std::move(semantic_path);
    return f;
  };
  const MetaField invoice = field("发票号", "A", "单位：元\n【AI提取】旧策略");
  const MetaField name_a = field("姓名", "B", std::nullopt, "基本信息/姓名");
  const MetaField name_b = field("姓名", "C", std::nullopt, "联系人/姓名");
  const MetaField notes = field("备注", "D", "【AI提取】旧策略");
  store({invoice, name_a, name_b, notes});
  map("发票号", "发票号", "Invoice  No", R"({"extractionStrategy":"取右上角"})");
  map("发票号", "发票号", "invoice no", std::nullopt);
  map("发票号", "发票号", "票号", "bad json");
  map("发票号", "发票号", "rejected", R"({"extractionStrategy":"x"})", "rejected");
  // Fed by its name: both fields named 姓名 receive it.
  map("基本信息/姓名", "姓名", "客户", std::nullopt);

  // A null key set means every field. All four comments change: 发票号 gets a new line, both 姓名
  // fields gain one, and 备注 loses a line that no mapping supports.
  EXPECT_EQ(refresh_field_strategy_comments_in_meta(conn, table, nullptr), 4u);
  // The two spellings of Invoice No merge, 票号 appears without a strategy because its rule is not
  // JSON, and the rejected mapping is left out. The user's 单位：元 stays in front.
  EXPECT_EQ(comments(), (std::vector<std::optional<std::string>>{
                            "单位：元\n【AI提取】Invoice No：取右上角；票号",
                            "【AI提取】可能来源字段：客户", "【AI提取】可能来源字段：客户",
                            std::nullopt}));
  EXPECT_EQ(load_data_table_meta(conn, table)->updated_at, "t0");
  // The count covers changed comments only, so a repeat over unchanged mappings reports zero.
  EXPECT_EQ(refresh_field_strategy_comments_in_meta(conn, table, nullptr), 0u);

  // With no confirmed mapping left, the strategy lines still stored are all stale, which gives the
  // next two calls something to remove.
  conn.execute("UPDATE data_table_field_mappings SET status = 'rejected'");
  // An empty set selects no field, unlike a null pointer, so the stale lines stay.
  const std::set<std::string> none;
  EXPECT_EQ(refresh_field_strategy_comments_in_meta(conn, table, &none), 0u);
  // The key is the field's semantic path, which tells apart the two fields named 姓名; only the
  // second is cleared.
  const std::set<std::string> one{"联系人/姓名"};
  EXPECT_EQ(refresh_field_strategy_comments_in_meta(conn, table, &one), 1u);
  EXPECT_EQ(comments()[1], "【AI提取】可能来源字段：客户");
  EXPECT_EQ(comments()[2], std::nullopt);

  try {
    // A table without stored meta is an error that names the table, not a count of zero.
    refresh_field_strategy_comments_in_meta(conn, "nope", nullptr);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "数据表 nope 缺少 meta，无法刷新字段策略备注");
  }
}

}  // namespace
}  // namespace tallow::data_table
