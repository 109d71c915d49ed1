// Folder bindings: creation with its checks, updates, deletion with the tasks, and the four
// queries, the walk up through the folders above a file included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auto_extraction/discovery.h"
#include "auto_extraction/folder_bindings.h"
#include "queue_fixture.h"

namespace tallow::auto_extraction {
namespace {

using ::testing::MatchesRegex;

// Drops the binding the base fixture made and nests file 'a' in 'dir2' inside 'dir', so that a
// walk up from the file passes two folders. 'tbl2' gives a second table to bind.
struct FolderBindingsTest : QueueFixture {
  FolderBindingsTest() {
    exec("DELETE FROM folder_data_table_bindings");
    add_resource("dir2", "folder", "dir");
    add_resource("a", "file", "dir2");
    add_resource("tbl2", "file", "");
    set_meta("tbl2", {{"x", ""}});
  }
  FolderDataTableBinding bind(std::string_view folder, std::string_view table,
                              std::optional<std::string> config = std::nullopt) {
    return create_folder_binding_record(db, "ws", folder, table, config);
  }
  // Writes each binding as "table@folder" in the order of the query, so a comparison checks the
  // order as well as the content.
  std::vector<std::string> ids(BindingQuery q, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& b : query_folder_bindings(db, q, key)) out.push_back(b.data_table_resource_id + "@" + b.folder_resource_id);
    return out;
  }
};

TEST_F(FolderBindingsTest, CreationWritesOnceAndAnswersTheFirstBinding) {
  const FolderDataTableBinding b = bind("dir", "tbl", "");
  EXPECT_THAT(b.id, MatchesRegex("bind_2026-01-01T00:00:00\\+00:00_[0-9a-f]+"));
  // The last part of the id is a time in milliseconds, cut to the whole second and written in hex.
  // The integer division does the cutting: 1,234,567 would become 1,234,000.
  EXPECT_EQ(b.id, "bind_2026-01-01T00:00:00+00:00_" + fmt::format("{:x}", kStartMillis / 1000 * 1000));
  EXPECT_EQ(json::to_text(b),
            fmt::format(R"({{"id":"{}","workspace_id":"ws","folder_resource_id":"dir",)"
                        R"("data_table_resource_id":"tbl","binding_config":"","enabled":true,)"
                        R"("created_at":"2026-01-01T00:00:00+00:00",)"
                        R"("updated_at":"2026-01-01T00:00:00+00:00","folderName":"in",)"
                        R"("dataTableName":"t.xlsx"}})",
                        b.id));
  update_folder_binding(db, b.id, false, std::nullopt);
  advance(1000);
  // The pair is bound already, so the stored binding is returned as it stands: the new config is
  // not taken over, the empty one is kept, and the paused binding is not switched on again.
  const FolderDataTableBinding again = bind("dir", "tbl", "new");
  EXPECT_EQ(again.id, b.id);
  EXPECT_EQ(again.binding_config, "");
  EXPECT_FALSE(again.enabled);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_data_table_bindings"), 1);
}

TEST_F(FolderBindingsTest, WrongKindsForeignOrRecycledTargetsAreRefused) {
  struct Case {
    const char* folder;
    const char* table;
    const char* change;
  };
  // In order: a file as the folder, a folder as the table, a file without table meta, an unknown
  // id, a recycled folder, a table of another workspace, and table meta made of blanks only. All
  // of them end in the same error text.
  for (const Case& c : {Case{"a", "tbl", ""}, Case{"dir", "dir2", ""}, Case{"dir", "a", ""},
                        Case{"dir", "nope", ""},
                        Case{"dir", "tbl", "UPDATE resources SET deleted_at = 't' WHERE id = 'dir'"},
                        Case{"dir", "tbl", "UPDATE resources SET workspace_id = 'x' WHERE id = 'tbl'"},
                        Case{"dir", "tbl", "UPDATE file_recognition_results SET data_table_meta = '   '"}}) {
    // Each case runs inside a savepoint so that its change does not leak into the next one.
    // ROLLBACK TO undoes the change but leaves the savepoint open, which is why RELEASE follows.
    exec("SAVEPOINT s");
    if (*c.change != '\0') exec(c.change);
    try {
      bind(c.folder, c.table);
      ADD_FAILURE() << c.folder << c.table << c.change;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), kBindingTargetsNotFound);
    }
    exec("ROLLBACK TO s; RELEASE s");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_data_table_bindings"), 0);
}

TEST_F(FolderBindingsTest, UpdatesChangeOnlyWhatIsGiven) {
  const std::string id = bind("dir", "tbl", "c1").id;
  advance(1000);
  // Even with nothing given, the update moves updated_at on to the current second; config and flag
  // keep their values.
  update_folder_binding(db, id, std::nullopt, std::nullopt);
  EXPECT_EQ(text("SELECT binding_config || '|' || enabled || '|' || updated_at FROM"
                 " folder_data_table_bindings"),
            "c1|1|2026-01-01T00:00:01+00:00");
  update_folder_binding(db, id, false, std::string("c2"));
  EXPECT_EQ(text("SELECT binding_config || '|' || enabled FROM folder_data_table_bindings"), "c2|0");
  // An unknown id is no error for an update or a deletion: both calls simply return.
  update_folder_binding(db, "nope", true, std::nullopt);
  delete_folder_binding(db, "nope");
}

TEST_F(FolderBindingsTest, DeletionTakesTheTasksAlong) {
  const std::string id = bind("dir", "tbl").id;
  enqueue_auto_extraction_tasks_for_roots(db, "ws", {"dir"});
  // Marks the task as finished, to show that deleting a binding removes completed work too and not
  // just what is waiting.
  exec("UPDATE data_table_auto_extraction_tasks SET status = 'succeeded'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_auto_extraction_tasks"), 1);
  delete_folder_binding(db, id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_auto_extraction_tasks"), 0);
}

TEST_F(FolderBindingsTest, QueriesShowLiveBindingsOldestFirst) {
  // The paused binding is the oldest, so it leads each list that includes it. The clock moves
  // between creations to give "oldest first" a definite order.
  const std::string paused = bind("dir", "tbl2").id;
  advance(1);
  bind("dir", "tbl");
  advance(1);
  bind("dir2", "tbl");
  update_folder_binding(db, paused, false, std::nullopt);
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(BindingQuery::OfFolder, "dir"), (V{"tbl2@dir", "tbl@dir"}));
  EXPECT_EQ(ids(BindingQuery::ActiveOfFolder, "dir"), (V{"tbl@dir"}));
  EXPECT_EQ(ids(BindingQuery::OfWorkspace, "ws"), (V{"tbl2@dir", "tbl@dir", "tbl@dir2"}));
  // The walk meets 'dir2' before 'dir', but the result is sorted by age, not by distance from the
  // file.
  EXPECT_EQ(ids(BindingQuery::AboveFile, "a"), (V{"tbl2@dir", "tbl@dir", "tbl@dir2"}));
  // The walk starts at the parent of the given resource, so the binding of 'dir2' itself is not
  // among the results.
  EXPECT_EQ(ids(BindingQuery::AboveFile, "dir2"), (V{"tbl2@dir", "tbl@dir"}));
  for (const char* key : {"", "nope", "a"}) EXPECT_EQ(ids(BindingQuery::OfFolder, key), V{});
  EXPECT_EQ(ids(BindingQuery::AboveFile, "dir"), V{});  // top level
  // Recycling the table hides its binding from the queries, although the binding row is still
  // there.
  exec("UPDATE resources SET deleted_at = 't' WHERE id = 'tbl2'");
  EXPECT_EQ(ids(BindingQuery::OfFolder, "dir"), (V{"tbl@dir"}));
  exec("UPDATE resources SET deleted_at = 't' WHERE id = 'a'");
  EXPECT_EQ(ids(BindingQuery::AboveFile, "a"), V{});
  // A recycled folder is collected, but the walk goes no higher.
  exec("UPDATE resources SET deleted_at = NULL WHERE id = 'a'; UPDATE resources SET deleted_at = 't' WHERE id = 'dir2'");
  EXPECT_EQ(ids(BindingQuery::AboveFile, "a"), V{});  // its binding hides with its folder
}

TEST_F(FolderBindingsTest, TheWalkUpEndsOnALoop) {
  bind("dir", "tbl");
  // Makes 'dir' and 'dir2' each other's parent. From 'a' the walk goes to 'dir2', then 'dir', then
  // back to 'dir2', where it has to stop; the binding must be listed once.
  exec("UPDATE resources SET parent_id = 'dir2' WHERE id = 'dir'");
  EXPECT_EQ(ids(BindingQuery::AboveFile, "a"), (std::vector<std::string>{"tbl@dir"}));
}

}  // namespace
}  // namespace tallow::auto_extraction
