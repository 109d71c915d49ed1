// Field list edits through the command: every step of a sequence keeps each value under its own
// field (the workbook read back by openpyxl, the mirror and the meta checked after each), grouped
// headers stay whole, and refused or failed edits change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include "commands_data_table/schema_edit_support.h"
#include "data_table/meta_storage.h"
#include "data_table/source_rows.h"
#include "data_table/workbook_writer.h"
#include "mutations/create_resource.h"
#include "support/build_paths.h"

namespace tallow::commands::data_table {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds one table and a model of what it should contain. `make_table` fills both, `edit` sends a
// field list, `adopt` brings the model up to date after an accepted edit, and
// `expect_consistent_by_id` compares the stored forms with it. Calling the check before `adopt`
// would compare against the fields as they were before the edit.
struct FieldEditTest : DataTableFixture {
  // Resource id that `edit`, `adopt` and the check work on. Tests that need another kind of table
  // set it themselves instead of calling `make_table`.
  std::string table;
  // Values are keyed by field id, not by column, so moving or renaming a field leaves its expected
  // values untouched.
  TableModel model;
  // Source ranges as they stood after the rows were added; editing fields adds and removes no
  // rows, so they must not change.
  std::string ranges_before;
  tallow::data_table::DataTableHeaderFooter header_footer_before;
  ReadBack read_before;

  // Returns a copy and holds the connection only during the load, so the caller can go on to run
  // commands. The id must have stored meta, because the result is dereferenced unchecked.
  tallow::data_table::DataTableMeta meta_of(const std::string& id) {
    auto conn = db->lock();
    return *tallow::data_table::load_data_table_meta(*conn, id);
  }
  // Flattens the ranges into one string for plain comparison: rows 2 to 4 of file `x` become
  // "x:2-4 ". The order in which the ranges are read counts as part of the result.
  std::string ranges(const std::string& id) {
    auto conn = db->lock();
    std::string out;
    for (const auto& r : tallow::data_table::read_table_source_ranges(*conn, id, {"", "", ""})) {
      out += r.file_resource_id + ":" + std::to_string(r.start_row) + "-" +
             std::to_string(r.end_row) + " ";
    }
    return out;
  }
  // `extra` is placed right after the fields array inside `params`, so it must start with a comma.
  // The reply is "null" for a saved edit and a text starting with "error: " for a refused one.
  std::string edit(const std::vector<Entry>& entries, const std::string& extra = "") {
    return call("update_data_table_fields", R"({"params":{"resourceId":")" + table +
                                                R"(","workspaceId":")" + workspace +
                                                R"(","fields":)" + fields_json(entries) + extra +
                                                "}}");
  }
  // A table with rows from a file and one typed by hand, and the model of its values.
  void make_table() {
    // Three rows come from `file_a` and one has no source file, so the edits are tried on rows of
    // both origins.
    table = create();
    append(table, {{"苹果", "3", "山东"}, {"梨", "12", "河北"}, {"桃", "7", "陕西"}}, file_a);
    append(table, {{"枣", "5", "新疆"}});
    // Field ids are given out when the table is created, so they are read back from the meta
    // instead of being assumed.
    const auto meta = meta_of(table);
    for (const auto& f : meta.fields) {
      model.ids.push_back(*f.field_id);
      model.names.push_back(f.name);
    }
    model.rows = 4;
    model.values[model.ids[0]] = {"苹果", "梨", "桃", "枣"};
    model.values[model.ids[1]] = {"3", "12", "7", "5"};
    model.values[model.ids[2]] = {"山东", "河北", "陕西", "新疆"};
    // Has to follow both appends, or the ranges would lack rows that the later checks find.
    ranges_before = ranges(table);
    {
      auto conn = db->lock();
      header_footer_before = *tallow::data_table::load_data_table_header_footer(*conn, table);
    }
    // The second argument is the number of header rows. Later checks use only the page header and
    // footer of this reading.
    read_before = read_with_openpyxl(workbook(table), 1);
  }
  // After an accepted edit: new fields take the ids the edit gave them, with empty values.
  void adopt(const std::vector<Entry>& entries) {
    // Entry k is paired with stored field k, which is why the sizes are asserted first. A failed
    // assertion here leaves only this helper; the calling test carries on.
    const auto meta = meta_of(table);
    ASSERT_EQ(meta.fields.size(), entries.size());
    model.ids.clear();
    model.names.clear();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::string id = *meta.fields[k].field_id;
      // An entry sent with an id must come back with that same id, while one sent without gets
      // whatever id was stored.
      if (entries[k].id) {
        EXPECT_EQ(id, *entries[k].id);
      }
      // A new id starts with one empty string per row. Values of a removed field stay in the map
      // under the old id; only the lists of ids and names are rebuilt.
      if (!model.values.contains(id)) model.values[id] = std::vector<std::string>(model.rows);
      model.ids.push_back(id);
      // The name comes from the request and not from the meta, so the later check compares the
      // stored names with what was asked for.
      model.names.push_back(entries[k].name);
    }
  }
  // Compares three stored forms with the model: the workbook, the mirror rows and the meta. `step`
  // is added to the failure output, since the same checks run after many edits.
  void expect_consistent_by_id(const std::string& step) {
    SCOPED_TRACE(step);
    const ReadBack book = read_with_openpyxl(workbook(table), 1);
    EXPECT_EQ(book.header, model.names) << "header";
    EXPECT_EQ(book.rows, model.expected_rows()) << "workbook";
    EXPECT_EQ(mirror_rows(table), model.expected_rows()) << "mirror";
    const auto meta = meta_of(table);
    std::vector<std::string> names;
    std::vector<std::string> ids;
    std::set<std::string> distinct;
    for (const auto& f : meta.fields) {
      names.push_back(f.name);
      ids.push_back(*f.field_id);
      // Collected in a set as well, so that two fields sharing an id make the sizes differ.
      distinct.insert(*f.field_id);
    }
    EXPECT_EQ(names, model.names) << "meta names";
    EXPECT_EQ(ids, model.ids) << "meta ids";
    EXPECT_EQ(distinct.size(), ids.size()) << "ids shared";
    EXPECT_EQ(meta.data_columns.size(), meta.fields.size());
    // The end row is inclusive: data in rows 2 to 5 gives 5 + 1 - 2 = 4 rows.
    EXPECT_EQ(meta.data_end_row + 1 - meta.data_start_row, model.rows) << "meta range";
    EXPECT_EQ(ranges(table), ranges_before) << "source ranges";
    EXPECT_EQ(book.page_header, read_before.page_header);
    EXPECT_EQ(book.page_footer, read_before.page_footer);
    // Locked only now, because `meta_of` and `ranges` above take the connection themselves.
    auto conn = db->lock();
    EXPECT_EQ(*tallow::data_table::load_data_table_header_footer(*conn, table),
              header_footer_before);
  }
};

TEST_F(FieldEditTest, EveryStepKeepsEachValueUnderItsField) {
  make_table();
  const std::string n = model.ids[0];
  const std::string q = model.ids[1];
  const std::string o = model.ids[2];
  struct Step {
    const char* what;
    std::vector<Entry> entries;
  };
  // Each step is a complete field list, not a change to the previous one: a kept field left out is
  // deleted, and an entry without an id is added. The steps build on each other, so their order
  // matters.
  const std::vector<Step> steps = {
      {"rename", {{n, "品名"}, {q, "数量", "number"}, {o, "产地"}}},
      {"move", {{o, "产地"}, {n, "品名"}, {q, "数量", "number"}}},
      {"retype", {{o, "产地"}, {n, "品名"}, {q, "数量", "text"}}},
      {"hide", {{o, "产地", "text", false}, {n, "品名"}, {q, "数量", "text"}}},
      {"insert before kept fields",
       {{std::nullopt, "备注"}, {o, "产地", "text", false}, {n, "品名"}, {q, "数量", "text"}}},
      {"delete", {{std::nullopt, "备注"}, {o, "产地", "text", false}, {q, "数量", "text"}}},
      {"delete then add", {{o, "产地"}, {q, "数量", "text"}, {std::nullopt, "新备注"}}},
  };
  // Taken by copy because the loop below fills in ids that were unknown when the list was written.
  for (Step step : steps) {
    // A field added by an earlier step is named by the id it was given.
    for (Entry& e : step.entries) {
      const auto known = std::find(model.names.begin(), model.names.end(), e.name);
      // In the insert step "备注" is not in the model yet, so it stays without an id and is added.
      // In the delete step it is found at index 0 and gets `model.ids[0]`; without that it would
      // count as another new field.
      if (!e.id && e.name == "备注" && known != model.names.end()) {
        e.id = model.ids[static_cast<std::size_t>(known - model.names.begin())];
      }
    }
    // Stops at the first refusal, since the following steps assume this one was saved.
    ASSERT_EQ(edit(step.entries), "null") << step.what;
    adopt(step.entries);
    expect_consistent_by_id(step.what);
  }
  // No added field took the id of a field that once stood at its column.
  EXPECT_NE(model.ids[2], o);
  // `n` was deleted one step earlier, so this is the id that could have been handed out again.
  EXPECT_NE(model.ids[2], n);
  // The hide step turned this field off and the last list no longer does, so visibility follows
  // the latest request.
  EXPECT_TRUE(meta_of(table).fields[0].visible);
}

TEST_F(FieldEditTest, DescriptionKeptReplacedOrEmptied) {
  make_table();
  const std::vector<Entry> same = {{model.ids[0], "名称"}, {model.ids[1], "数量", "number"},
                                   {model.ids[2], "产地"}};
  // The field list is the same in the three edits, so only the description differs: null keeps the
  // stored text, while an empty string replaces it.
  ASSERT_EQ(edit(same, R"(,"description":"库存说明")"), "null");
  EXPECT_EQ(meta_of(table).description, "库存说明");
  ASSERT_EQ(edit(same, R"(,"description":null)"), "null");
  EXPECT_EQ(meta_of(table).description, "库存说明");
  ASSERT_EQ(edit(same, R"(,"description":"")"), "null");
  EXPECT_EQ(meta_of(table).description, "");
}

TEST_F(FieldEditTest, RefusedListsChangeNothing) {
  make_table();
  const std::string n = model.ids[0];
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string error;
  };
  // A list in which no entry has an id is refused with the same message as an empty one. One valid
  // id is not enough either: the repeated and stale cases both begin with a good entry and must
  // still be refused as a whole.
  const Case cases[] = {
      {"no field ids", {{std::nullopt, "a"}, {std::nullopt, "b"}},
       "error: 字段保存缺少 fieldId，请刷新数据表后重试"},
      {"empty list", {}, "error: 字段保存缺少 fieldId，请刷新数据表后重试"},
      {"repeated id", {{n, "a"}, {n, "b"}}, "error: 字段 fieldId 重复: " + n},
      {"stale id", {{n, "a"}, {std::string("fld_gone"), "b"}},
       "error: 字段 fieldId 不存在或已过期: fld_gone，请刷新后重试"},
  };
  // One snapshot serves all the cases, since none of them may change the table.
  const Snapshot before = snapshot(table);
  for (const Case& c : cases) {
    EXPECT_EQ(edit(c.entries), c.error) << c.what;
    EXPECT_TRUE(snapshot(table) == before) << c.what;
  }
  // `file_a` is a plain file and the list is empty, which would be an error of its own. Getting
  // the message about the table shows that the resource is checked before the fields.
  EXPECT_EQ(call("update_data_table_fields",
                 R"({"params":{"resourceId":")" + file_a + R"(","workspaceId":")" + workspace +
                     R"(","fields":[]}})"),
            "error: 数据表 " + file_a + " 无 sidecar JSON,可能不是数据表");
}

TEST_F(FieldEditTest, ThreeHeaderRowsAreRefused) {
  make_table();
  {
    // Only the stored meta is changed, so the refusal rests on the recorded header row count. The
    // braces release the connection before the command runs.
    auto conn = db->lock();
    auto meta = *tallow::data_table::load_data_table_meta(*conn, table);
    meta.header_rows = 3;
    tallow::data_table::save_data_table_meta(*conn, table, meta);
  }
  // Taken after the meta was altered, so that the altered state is what the refused edit must
  // leave alone.
  const Snapshot before = snapshot(table);
  EXPECT_EQ(edit({{model.ids[0], "a"}}),
            "error: 当前表头为 3 行或布局不规则，字段面板仅支持单行及标准两行分组表头；请在 Excel "
            "中编辑后重新识别");
  EXPECT_TRUE(snapshot(table) == before);
}

TEST_F(FieldEditTest, GroupsStayTogether) {
  const std::string reply = call(
      "create_data_table",
      R"({"params":{"workspaceId":")" + workspace +
          R"(","name":"分组","headers":["a","b","e","c","d"],)"
          R"("fieldTypes":["text","text","text","number","number"],)"
          R"("headerLayout":[{"group":"G1","fields":["a","b","e"]},{"group":"G2","fields":["c","d"]}]}})");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reply, m, std::regex(R"re("resource_id":"([^"]+)")re"))) << reply;
  table = m[1];
  const auto meta = meta_of(table);
  // Later expectations about spans hold only for a header of two rows, one for groups and one for
  // fields.
  ASSERT_EQ(meta.header_rows, 2u);
  std::vector<std::string> id;
  for (const auto& f : meta.fields) id.push_back(*f.field_id);
  ASSERT_EQ(id.size(), 5u);
  // Saving the fields in their existing order is accepted, which shows that the refusal below
  // comes from the new order and not from the table being grouped.
  ASSERT_EQ(edit({{id[0], "a"}, {id[1], "b"}, {id[2], "e"}, {id[3], "c", "number"},
                  {id[4], "d", "number"}}),
            "null");
  const Snapshot before = snapshot(table);
  // The order is G1, G1, G2, G1: "e" belongs to G1 but stands after a field of G2, so the group
  // would no longer be one run of columns.
  EXPECT_EQ(edit({{id[0], "a"}, {id[1], "b"}, {id[3], "c", "number"}, {id[2], "e"}}),
            "error: 字段排序会拆分父级分组，已拒绝保存；请保持同组字段连续");
  EXPECT_TRUE(snapshot(table) == before);
  // G1 G1 G2 G2, with a new field after them: saved, groups kept, the new field spans both rows.
  ASSERT_EQ(edit({{id[1], "b"}, {id[0], "a"}, {id[4], "d", "number"}, {id[3], "c", "number"},
                  {std::nullopt, "新"}}),
            "null");
  const auto after = meta_of(table);
  ASSERT_EQ(after.fields.size(), 5u);
  // The path is the group name, a slash and the field name, so it must follow the field when the
  // order within its group changes.
  EXPECT_EQ(after.fields[0].semantic_path, "G1/b");
  EXPECT_EQ(after.fields[2].semantic_path, "G2/d");
  EXPECT_EQ(after.fields[4].group_id, std::nullopt);
  EXPECT_EQ(after.fields[4].header_rowspan, 2u);
  EXPECT_EQ(after.fields[4].header_colspan, 1u);
  // The names are read from the second header row. The new field covers both rows as one merged
  // cell, which keeps its text in the upper one, so its place here is empty.
  const ReadBack book = read_with_openpyxl(workbook(table), 2);
  EXPECT_EQ(book.header, (std::vector<std::string>{"b", "a", "d", "c", ""}));
}

TEST_F(FieldEditTest, AWorkbookOpenElsewhereOrAFailingMetaStoreChangesNothing) {
  make_table();
  const std::vector<Entry> moved = {{model.ids[2], "产地"}, {model.ids[0], "名称"},
                                    {model.ids[1], "数量", "number"}};
  const Snapshot before = snapshot(table);
  // A lock file beside the workbook stands in for a program that has it open, so no second process
  // is needed. It must be removed again for the later edits to get past this check.
  const std::filesystem::path lock = tallow::data_table::workbook_lock_file(workbook(table));
  std::ofstream(lock) << "user,host";
  EXPECT_THAT(edit(moved), StartsWith("error: __FILE_LOCKED__:::"));
  EXPECT_TRUE(snapshot(table) == before);
  std::filesystem::remove(lock);

  {
    auto conn = db->lock();
    // The trigger aborts updates of the table holding the meta, so the edit fails at that store
    // with a known message. The workbook and the mirror must then be as they were before.
    conn->execute_batch(
        "CREATE TRIGGER refuse_meta BEFORE UPDATE ON file_recognition_results "
        "BEGIN SELECT RAISE(ABORT, 'meta store refused'); END");
  }
  EXPECT_THAT(edit(moved), HasSubstr("meta store refused"));
  EXPECT_TRUE(snapshot(table) == before);
  // A failed edit must also clear away its temporary files, recognised by ".tmp-" in the name,
  // from the workbook's folder.
  std::set<std::string> leftovers;
  for (const auto& e : std::filesystem::directory_iterator(workbook(table).parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) leftovers.insert(name);
  }
  // The streamed message is evaluated only when the expectation fails, so `begin()` is not
  // dereferenced on an empty set.
  EXPECT_TRUE(leftovers.empty()) << *leftovers.begin();
  {
    auto conn = db->lock();
    conn->execute_batch("DROP TRIGGER refuse_meta");
  }
  // The very list that failed twice is now accepted, so the failures left nothing behind that
  // blocks a later edit.
  ASSERT_EQ(edit(moved), "null");
  adopt(moved);
  expect_consistent_by_id("after the failures");
}

TEST_F(FieldEditTest, AMissingWorkbookIsRewrittenFromTheMirror) {
  make_table();
  // With the file gone, the mirror is the remaining source of the rows, and the edit must succeed
  // and write them back in the new column order.
  std::filesystem::remove(workbook(table));
  const std::vector<Entry> moved = {{model.ids[1], "数量", "number"}, {model.ids[0], "名称"},
                                    {model.ids[2], "产地"}};
  ASSERT_EQ(edit(moved), "null");
  adopt(moved);
  const ReadBack book = read_with_openpyxl(workbook(table), 1);
  EXPECT_EQ(book.rows, model.expected_rows());
  EXPECT_EQ(mirror_rows(table), model.expected_rows());
}

// A workbook written by openpyxl and saved again by LibreOffice (shared strings, styles, a "小计"
// row and a row of one cell), imported and recognised, then edited: every value stays at its
// sheet row under its own field, the rows the mirror passes over included.
TEST_F(FieldEditTest, AForeignWorkbookKeepsEveryValueAtItsRow) {
  std::string id;
  {
    auto conn = db->lock();
    id = mutations::insert_resource_node(
             *conn, profile_dir, {workspace, std::nullopt, "销售.xlsx", "file", {}, {}})
             .id;
  }
  // Set before `workbook(table)` is asked for the path, because the fixture file has to be copied
  // to where the resource expects it.
  table = id;
  const std::filesystem::path path = workbook(table);
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(
      tallow::testing::fixtures_dir() / "data_table" / "openpyxl_libreoffice.xlsx", path);
  // Recognition creates the fields and their ids; before this call there is no meta to build an
  // edit from.
  ASSERT_THAT(call("sync_data_table", "{" + ids(table) + "}"), HasSubstr(R"("resource_id")"));
  const auto meta = meta_of(table);
  ASSERT_EQ(meta.fields.size(), 4u);
  ASSERT_EQ(meta.data_start_row, 2u);
  // Fields 0, 1, 2, 3 are sent in the order 3, 0, 2, 1, with the recognised type of field 1 passed
  // along so that the edit does not retype it.
  const std::vector<Entry> edited = {{*meta.fields[3].field_id, "备注"},
                                     {*meta.fields[0].field_id, "客户名称"},
                                     {*meta.fields[2].field_id, "地区"},
                                     {*meta.fields[1].field_id, "金额", meta.fields[1].type}};
  ASSERT_EQ(edit(edited), "null");
  const ReadBack book = read_with_openpyxl(workbook(table), 1);
  EXPECT_EQ(book.header, (std::vector<std::string>{"备注", "客户名称", "地区", "金额"}));
  // Data starts at sheet row 2, so these six rows fill rows 2 to 7 with the subtotal at row 4. The
  // row of one cell has its value in the second column now, because that is where its field moved.
  EXPECT_EQ(book.rows, (std::vector<std::vector<std::string>>{{"首单", "甲公司", "华北", "10"},
                                                              {"", "乙公司", "华南", "20.5"},
                                                              {"", "小计", "", "30.5"},
                                                              {"加急", "丙公司", "华东", "5"},
                                                              {"", "只有一格", "", ""},
                                                              {"复购", "丁公司", "西南", "7"}}));
  const auto after = meta_of(table);
  EXPECT_EQ(after.data_start_row, 2u);
  // Index 1 is the customer name column after the move, the one that holds the subtotal label in
  // the workbook.
  for (const auto& row : mirror_rows(table)) EXPECT_NE(row[1], "小计");
}

// Edits and row writes of one table run one after the other under its writer lock, whichever
// comes first: no value lands under another field, and no write is lost.
TEST_F(FieldEditTest, AnEditRacingAnAppendLosesNothing) {
  make_table();
  const std::vector<Entry> moved = {{model.ids[2], "产地"}, {model.ids[1], "数量", "number"},
                                    {model.ids[0], "名称"}};
  // Both futures are declared after `moved`, and a future from `std::async` waits for its task
  // when destroyed. The captured list therefore outlives the tasks even if an assertion ends the
  // test early.
  auto edited = std::async(std::launch::async, [&] { return edit(moved); });
  auto appended =
      std::async(std::launch::async, [&] { return append(table, {{"杏", "9", "甘肃"}}, file_b); });
  ASSERT_EQ(edited.get(), "null");
  // Four rows plus one make five whichever task ran first.
  ASSERT_THAT(appended.get(), HasSubstr(R"("row_count":5)"));
  adopt(moved);
  // After `adopt` the ids are in the new order, so index 2 is the field that was first, which
  // takes the first value of the appended row. The expectation is the same for both orders of
  // running.
  model.values[model.ids[2]].push_back("杏");
  model.values[model.ids[1]].push_back("9");
  model.values[model.ids[0]].push_back("甘肃");
  model.rows = 5;
  const ReadBack book = read_with_openpyxl(workbook(table), 1);
  EXPECT_EQ(book.rows, model.expected_rows());
  EXPECT_EQ(mirror_rows(table), model.expected_rows());
}

TEST_F(FieldEditTest, ARenameRacingARowWriteLosesNothing) {
  make_table();
  auto renamed = std::async(std::launch::async, [&] {
    return call("update_data_table_name", R"({"params":{"workspaceId":")" + workspace +
                                              R"(","resourceId":")" + table +
                                              R"(","newName":"新库存"}})");
  });
  // Saving replaces the rows instead of adding to them, so the four from `make_table` give way to
  // one and the reply counts 1.
  auto saved = std::async(std::launch::async, [&] { return save(table, {{"李", "1", "河南"}}); });
  ASSERT_EQ(renamed.get(), "null");
  ASSERT_THAT(saved.get(), HasSubstr(R"("row_count":1)"));
  // Rows are read through the path the resource has after the rename. Had the save gone to the old
  // file name, the next check would find the earlier rows here.
  EXPECT_EQ(workbook(table).filename(), "新库存.xlsx");
  EXPECT_EQ(read_with_openpyxl(workbook(table), 1).rows,
            (std::vector<std::vector<std::string>>{{"李", "1", "河南"}}));
  // The path stored in the meta must follow the rename too, and a save running alongside must not
  // put the old one back.
  EXPECT_EQ(meta_of(table).file_path, workbook(table).string());
  EXPECT_EQ(mirror_rows(table), (std::vector<std::vector<std::string>>{{"李", "1", "河南"}}));
}

}  // namespace
}  // namespace tallow::commands::data_table
