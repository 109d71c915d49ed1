// Chart pages, data table templates (saved, then instantiated) and saved SQL views, through the
// commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "commands_data_table/schema_edit_support.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "db/data_table_names.h"

namespace tallow::commands::data_table {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Takes the first match of the key anywhere in the reply, at whatever depth, and stops at the next
// quote, so it suits ids rather than values with escaped quotes. A missing key gives an empty
// string, which is why callers assert that an id is not empty before using it.
std::string text_of(const std::string& reply, const std::string& key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex("\"" + key + "\":\"([^\"]*)\""));
  return m.empty() ? std::string() : std::string(m[1]);
}

// Each helper pastes its JSON together by hand. Names, page contents and SQL pass through
// json_text because they may hold quotes or line breaks; ids are pasted between literal quotes as
// they are.
struct VisualizationTest : DataTableFixture {
  // `parent` is raw JSON, not text: the default goes in as a bare null, and a caller that passes
  // an id has to bring the quotes along.
  std::string page(const std::string& name, const std::string& content,
                   const std::string& parent = "null") {
    return call("create_visualization_html",
                R"({"params":{"workspace_id":")" + workspace + R"(","parent_id":)" + parent +
                    R"(,"name":)" + json_text(name) + R"(,"content":)" + json_text(content) +
                    R"(,"data_table_resource_id":"dt-1"}})");
  }
  // `extra` is a raw fragment placed after the last key of params, so it must start with its own
  // comma; an empty one leaves keepData and the chart page unset.
  std::string save_template(const std::string& source, const std::string& name,
                            const std::string& extra) {
    return call("save_data_table_template",
                R"({"params":{"workspaceId":")" + workspace + R"(","name":)" + json_text(name) +
                    R"(,"sourceResourceId":")" + source + R"(","sourceFilePath":"x/)" + source +
                    R"(.xlsx")" + extra + "}}");
  }
  std::string instantiate(const std::string& template_id, const std::string& name) {
    return call("instantiate_data_table_template",
                R"({"params":{"workspaceId":")" + workspace + R"(","templateId":")" +
                    template_id + R"(","newName":)" + json_text(name) + "}}");
  }
  // The connection lock lasts until the function returns. Tests that take the lock themselves
  // close that scope before calling a helper.
  std::int64_t count(const std::string& sql) {
    auto conn = db->lock();
    return conn->query_row(sql, [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
  }
  // The view commands take their arguments at the top level, without the `params` wrapper of the
  // template commands. On success the reply is the physical view name as a JSON string, quotes
  // included.
  std::string view(const std::string& table, const std::string& name, const std::string& sql) {
    return call("create_data_table_view", R"({"workspaceId":")" + workspace +
                                              R"(","resourceId":")" + table +
                                              R"(","viewName":)" + json_text(name) +
                                              R"(,"querySql":)" + json_text(sql) + "}");
  }
  std::string view_call(const std::string& command, const std::string& table,
                        const std::string& name) {
    return call(command, R"({"workspaceId":")" + workspace + R"(","resourceId":")" + table +
                             R"(","viewName":)" + json_text(name) + "}");
  }
};

TEST_F(VisualizationTest, ChartPagesAreStoredByteForByte) {
  struct Case {
    const char* name;
    const char* stored;
  };
  // A name ending in .html or .htm is kept, and anything else gets .html appended. The suffix
  // check minds letter case, so 年报.HTML ends up with both suffixes, and an empty name is left with
  // the suffix alone.
  const Case cases[] = {{"销售图表", "销售图表.html"}, {"月报.html", "月报.html"},
                        {"周报.htm", "周报.htm"}, {"年报.HTML", "年报.HTML.html"},
                        {"", ".html"}, {"ab", "ab.html"}};
  for (const Case& c : cases) {
    // The size counts UTF-8 bytes, not characters: 3 for the opening tag, 3 for the one Chinese
    // character and 4 for the closing tag make the 10 expected below.
    const std::string reply = page(c.name, "<p>图</p>");
    EXPECT_THAT(reply, MatchesRegex(std::string(R"(\{"resource_id":"[^"]+","file_path":")") +
                                    c.stored + R"(","data_table_resource_id":"dt-1","size_bytes":10\})"))
        << c.name;
  }
  // A page never takes the place of another: a taken name is refused like any resource's.
  const std::string a = page("同名", "");
  EXPECT_THAT(a, HasSubstr(R"("size_bytes":0})"));
  EXPECT_THAT(page("同名", "x"), StartsWith("error: validation: "));
  // CRLF, a tab, an ampersand and multi-byte text would each show up a newline conversion, an
  // escaping step or a re-encoding between the command and the file on disk.
  const std::string content = "<html>\r\n\t表 & 图</html>";
  const std::string c = page("页", content);
  EXPECT_EQ(testing::read_file(data_root::build_resource_blob_path(
                profile_dir, workspace, text_of(c, "resource_id"), "页.html")),
            content);
  // file_a is passed as the parent with its own quotes, since page pastes that argument raw.
  EXPECT_THAT(page("坏", "x", "\"" + file_a + "\""), StartsWith("error: "));
}

// Follows one table with a column of each listed type through saving, saving again and
// instantiating. What the new table must take over (types, comments, the template's description)
// and what it must not (hidden columns) is checked on its stored meta at the end.
TEST_F(VisualizationTest, TemplatesSaveAndInstantiate) {
  const std::string types[] = {"text",    "number",  "integer", "currency", "percentage",
                               "date",    "datetime", "time",   "boolean"};
  std::string headers;
  std::string type_list;
  std::string comments;
  for (const std::string& t : types) {
    headers += std::string(headers.empty() ? "" : ",") + "\"f_" + t + "\"";
    type_list += std::string(type_list.empty() ? "" : ",") + "\"" + t + "\"";
    // The text column alone gets an empty comment; the final loop reads it with value_or, so it
    // may come back either empty or absent.
    comments += std::string(comments.empty() ? "" : ",") + (t == "text" ? "\"\"" : "\"说明" + t + "\"");
  }
  const std::string created = call(
      "create_data_table", R"({"params":{"workspaceId":")" + workspace +
                               R"(","name":"源表","headers":[)" + headers + R"(],"fieldTypes":[)" +
                               type_list + R"(],"fieldComments":[)" + comments +
                               R"(],"description":"模板说明"}})");
  const std::string source = text_of(created, "resource_id");
  ASSERT_FALSE(source.empty()) << created;
  {
    // The second column, of type number, is hidden straight in the stored meta. The block ends the
    // lock before the next command runs.
    auto conn = db->lock();
    auto meta = *tallow::data_table::load_data_table_meta(*conn, source);
    meta.fields[1].visible = false;
    tallow::data_table::save_data_table_meta(*conn, source, meta);
  }
  // keepData is set so that saving does not empty the source, which is what happens without it in
  // the grouped table test.
  const std::string saved = save_template(source, "全类型", R"(,"keepData":true,"visualizationHtml":"<p>c</p>")");
  EXPECT_THAT(saved, MatchesRegex(R"(\{"id":"[-0-9a-f]{36}","workspaceId":"[^"]+","name":"全类型",)"
                                  R"("schemaJson":"\[.*\]","createdAt":.*)"));
  // Keys without a value are left out of this reply instead of being written as null. The source
  // table does have a description, yet it is not taken over: a template has one only when the save
  // call gives it.
  EXPECT_THAT(saved, Not(HasSubstr("fingerprint")));
  EXPECT_THAT(saved, Not(HasSubstr("libraryId")));
  EXPECT_THAT(saved, Not(HasSubstr("description")));
  // The schema is a JSON string inside the reply, hence the escaped quotes in the expected text.
  EXPECT_THAT(saved, HasSubstr(R"(\"visible\":false)"));
  EXPECT_THAT(saved, HasSubstr(R"("templateType":"data_table","sourceFilePath":"x/)"));
  const std::string template_id = text_of(saved, "id");

  // Saved again: one row, the same id, the chart page gone.
  const std::string again = save_template(source, "全类型", R"(,"keepData":true)");
  EXPECT_EQ(text_of(again, "id"), template_id);
  // Saving replaces the whole template, so leaving out the chart page removes the stored one
  // instead of keeping it.
  EXPECT_THAT(again, Not(HasSubstr("visualizationHtml")));
  // Puts the page back and adds a description, because the instantiation below needs both.
  save_template(source, "全类型", R"(,"keepData":true,"visualizationHtml":"<p>c</p>","description":"d")");

  const std::string made = instantiate(template_id, "新表");
  // The chart page is named after the new table with _chart.html added, and its 8 bytes are the
  // saved page: 3 for the opening tag, 1 for the letter, 4 for the closing tag.
  EXPECT_THAT(made, MatchesRegex(
                        R"(\{"data_table":\{"file_path":"[^"]+新表\.xlsx","resource_id":"[^"]+",)"
                        R"("row_count":0,"table_name":"data_[^"]+"\},"html":\{"file_path":"新表_chart\.html",)"
                        R"("resource_id":"[^"]+","size_bytes":8\},"template":\{"id":")" +
                        template_id + R"(","name":"全类型"\}\})"));
  // Both the table and the page carry a resource_id; text_of returns the table's because
  // data_table comes first in the reply.
  const std::string table = text_of(made, "resource_id");
  auto conn = db->lock();
  const auto meta = *tallow::data_table::load_data_table_meta(*conn, table);
  ASSERT_EQ(meta.fields.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(meta.fields[i].type, types[i]);
    EXPECT_EQ(meta.fields[i].comment.value_or(""), i == 0 ? "" : "说明" + types[i]);
    // The second column was saved as hidden, but a new table starts with all its columns shown.
    EXPECT_TRUE(meta.fields[i].visible);
  }
  // This is the description of the last save, not the one the source table was created with.
  EXPECT_EQ(meta.description, "d");
}

// The source has two header rows, a group row above the field names. Saving without keepData
// empties it, so the test first checks the refusal for a foreign workspace, then the emptying
// itself, and last that the instance comes out flat.
TEST_F(VisualizationTest, GroupedTableGivesOneHeaderRowAndEmptyingIsGuarded) {
  const std::string created = call(
      "create_data_table",
      R"({"params":{"workspaceId":")" + workspace +
          R"(","name":"组","headers":["名称","数量","产地"],"fieldTypes":["text","number","text"],)"
          R"("headerLayout":[{"group":null,"fields":["名称"]},{"group":"货","fields":["数量","产地"]}]}})");
  const std::string source = text_of(created, "resource_id");
  ASSERT_FALSE(source.empty()) << created;
  append(source, {{"苹果", "3", "山东"}}, file_a);
  // The copy lies in another workspace: its rows are never emptied.
  const std::string other = text_of(call("create_workspace", R"({"params":{"name":"Beta"}})"), "id");
  EXPECT_EQ(call("save_data_table_template",
                 R"({"params":{"workspaceId":")" + other +
                     R"(","name":"t","sourceResourceId":")" + source +
                     R"(","sourceFilePath":"组.xlsx"}})"),
            "error: 源数据表 " + source + " 不在模板的目标工作空间或模板库中，已拒绝清空其数据");
  // The refusal must come before anything is written: no template row exists and the source still
  // has its one row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM extraction_templates"), 0);
  EXPECT_EQ(mirror_rows(source).size(), 1u);

  const std::string saved = save_template(source, "组模板", "");
  ASSERT_THAT(saved, StartsWith("{")) << saved;
  // Emptying has to reach each place that knows the rows: the mirror, the workbook (with a backup
  // copy left beside it), the file row records and the row range in the meta.
  EXPECT_TRUE(mirror_rows(source).empty());
  EXPECT_TRUE(std::filesystem::exists(workbook(source).parent_path() / "组.bak.1.xlsx"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_file_rows"), 0);
  {
    auto conn = db->lock();
    const auto meta = *tallow::data_table::load_data_table_meta(*conn, source);
    // An empty table is stored as a range whose end lies one before its start, for example start 3
    // and end 2. The two header rows survive the emptying.
    EXPECT_EQ(meta.data_end_row + 1, meta.data_start_row);
    EXPECT_EQ(meta.header_rows, 2u);
  }
  const std::string made = instantiate(text_of(saved, "id"), "平表");
  ASSERT_THAT(made, HasSubstr(R"("html":null)"));
  const std::string table = text_of(made, "resource_id");
  auto conn = db->lock();
  const auto meta = *tallow::data_table::load_data_table_meta(*conn, table);
  EXPECT_EQ(meta.header_rows, 1u);
  // 数量 belonged to the group 货 in the source; the flat instance drops the group along with its
  // header row.
  EXPECT_EQ(meta.fields[1].group_id, std::nullopt);
}

TEST_F(VisualizationTest, InstantiationCreatesAllOrNothing) {
  const auto resources = [&] {
    // Packs three counts into one number so that a single comparison covers them: 5 resources, 40
    // tables and 2 header rows give 5402. Dividing by 1000 gives the resources back as long as the
    // other two parts stay below 1000 together.
    return count("SELECT COUNT(*) FROM resources") * 1000 +
           count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'") * 10 +
           count("SELECT COUNT(*) FROM data_table_header_footer");
  };
  const std::int64_t start = resources();
  // Inserts template rows directly, so that schemas with no fields or of the wrong shape can be
  // tried. The id doubles as the name, and a null `html` is stored as SQL NULL, which differs from
  // an empty page.
  auto conn_put = [&](const std::string& id, const std::string& schema, const char* html) {
    auto conn = db->lock();
    conn->execute(
        "INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at, "
        "updated_at, template_type, visualization_html) VALUES (?1, ?2, ?1, ?3, 't', 't', "
        "'file_template', ?4)",
        id, workspace, schema, html ? std::optional<std::string>(html) : std::nullopt);
  };
  conn_put("empty", "[]", nullptr);
  conn_put("object", R"({"a":"text"})", nullptr);
  conn_put("ok", R"([["a","Z","text"]])", "");
  // Three ways to fail before anything is created: a schema with no fields, a schema that is not a
  // list, and an unknown template id.
  EXPECT_EQ(instantiate("empty", "x"), "error: 模板 schema_json 无有效字段名");
  EXPECT_THAT(instantiate("object", "x"), StartsWith("error: 解析 data_table schema_json 失败: "));
  EXPECT_EQ(instantiate("nope", "x"), "error: 模板 nope 不存在");
  EXPECT_EQ(resources(), start);
  // A chart page that cannot be stored (a name with a separator) takes the new table with it.
  EXPECT_THAT(instantiate("ok", "a/b"), StartsWith("error: "));
  EXPECT_EQ(resources(), start) << "rows, mirror tables and header rows";
  const std::string made = instantiate("ok", "表.xlsx");
  EXPECT_THAT(made, HasSubstr(R"("file_path":"表.xlsx_chart.html","resource_id":")"));
  // The template's page is an empty string rather than NULL, so a page of 0 bytes is still made;
  // with the table that accounts for the two added resources.
  EXPECT_THAT(made, HasSubstr(R"("size_bytes":0})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources"), start / 1000 + 2);
}

TEST_F(VisualizationTest, SavedViews) {
  const std::string table = create();
  append(table, {{"苹果", "3", "山东"}, {"梨", "12", "河北"}});
  // The physical name is built from the table id with dashes turned into underscores: an id of
  // ab-12 would give view_ab_12__ before the short name.
  const std::string prefix = "view_" + std::regex_replace(table, std::regex("-"), "_") + "__";
  const std::string made = view(table, "sales", R"(SELECT "名称", "数量" FROM CURRENT_DATA_TABLE)");
  EXPECT_EQ(made, "\"" + prefix + "sales\"");
  // A name that already carries this table's prefix is not prefixed again. It therefore replaces
  // the first view, and the query below returns the single column of the second SQL.
  EXPECT_EQ(view(table, prefix + "sales", R"(SELECT "名称" FROM current_data_table)"), made);
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_views"), 1);
  EXPECT_EQ(view_call("query_data_table_view", table, prefix + "sales"),
            R"([{"名称":"苹果"},{"名称":"梨"}])");
  // The listing shows the mirror table's name, although the SQL was written against
  // current_data_table.
  EXPECT_THAT(call("list_data_table_views",
                   R"({"workspaceId":")" + workspace + R"(","resourceId":")" + table + "\"}"),
              HasSubstr(tallow::db::mirror_table_name(table)));

  struct Refused {
    const char* what;
    std::string sql;
    std::string error;
  };
  // Several inputs break more than one rule, so the expected error also fixes the order of the
  // checks: the DROP case holds two statements but is refused for its keyword. Comment marks count
  // even inside a string literal, and two plain SELECTs get as far as the prepare step.
  const Refused refused[] = {
      {"keyword", "SELECT * FROM current_data_table; DROP TABLE x", "error: 查询 SQL 不允许包含关键词: DROP"},
      {"comment", "SELECT '--' FROM current_data_table", "error: 查询 SQL 不允许包含注释(防止绕过安全检查)"},
      {"no logical table", "SELECT 1", "error: LOGICAL_TABLE_REQUIRED: 视图 SQL 必须使用 current_data_table"},
      {"physical name", "SELECT * FROM current_data_table, data_x",
       "error: PHYSICAL_TABLE_FORBIDDEN: 视图 SQL 不允许引用物理镜像表名"},
      {"another table", "SELECT * FROM current_data_table WHERE 1 IN (SELECT 1 FROM resources)",
       "error: VIEW_SQL_ACCESS_DENIED: "},
      {"unknown column", "SELECT nope FROM current_data_table", "error: VIEW_SQL_ACCESS_DENIED: "},
      {"a second statement", "SELECT 1 FROM current_data_table; SELECT 2 FROM current_data_table",
       "error: SQL 预编译失败: only one statement is allowed"},
  };
  for (const Refused& r : refused) {
    EXPECT_THAT(view(table, "v2", r.sql), StartsWith(r.error)) << r.what;
  }
  // `data_` in the middle of an identifier is not taken for a physical table name, unlike data_x
  // standing by itself in the refused list.
  EXPECT_THAT(view(table, "my_data_x", "SELECT 1 AS my_data_x FROM current_data_table"),
              StartsWith("\"" + prefix));
  EXPECT_EQ(view(table, "has space", "SELECT 1 FROM current_data_table"),
            "error: 标识符 'has space' 包含非法字符(只允许字母/数字/下划线)");
  EXPECT_EQ(view_call("query_data_table_view", table, "has space"),
            "error: 无效的视图名 'has space': 标识符 'has space' 包含非法字符(只允许字母/数字/下划线)");
  // Long names are cut to 128 characters; two that agree on what is kept are one view.
  const std::string long_a(200, 'a');
  const std::string cut = view(table, long_a, "SELECT 1 AS one FROM current_data_table");
  // The 128 covers the whole physical name, prefix included; the other 2 are the quotes of the
  // JSON string.
  EXPECT_EQ(cut.size(), 128u + 2);
  EXPECT_EQ(view(table, long_a + "b", "SELECT 2 AS two FROM current_data_table"), cut);
  // The short name is not the physical one.
  EXPECT_EQ(view_call("query_data_table_view", table, "sales"),
            "error: VIEW_RESOURCE_MISMATCH: 视图 sales 不属于当前数据表");
  // The same unknown name gives different errors: a query reports a mismatch, a drop reports that
  // the view is not found.
  EXPECT_EQ(view_call("drop_data_table_view", table, "sales"),
            "error: VIEW_NOT_FOUND: 当前数据表不存在视图 sales");
  // Another table cannot reach this table's view, nor reuse its physical name.
  const std::string other = create("另一个");
  EXPECT_EQ(view_call("query_data_table_view", other, prefix + "sales"),
            "error: VIEW_RESOURCE_MISMATCH: 视图 " + prefix + "sales 不属于当前数据表");
  EXPECT_EQ(view_call("drop_data_table_view", other, prefix + "sales"),
            "error: VIEW_RESOURCE_MISMATCH: 视图 " + prefix + "sales 不属于当前数据表");
  // Given to another table, the full name of this table's view counts as an ordinary name and
  // yields a view of its own, so the first one is not overwritten.
  const std::string reused = view(other, prefix + "sales", "SELECT 1 FROM current_data_table");
  EXPECT_THAT(reused, StartsWith("\"view_"));
  EXPECT_NE(reused, made);
  EXPECT_EQ(view_call("drop_data_table_view", table, prefix + "sales"), "null");
  // Once dropped, the view is reported just like one that belongs to another table.
  EXPECT_THAT(view_call("query_data_table_view", table, prefix + "sales"),
              HasSubstr("VIEW_RESOURCE_MISMATCH"));
}

}  // namespace
}  // namespace tallow::commands::data_table
