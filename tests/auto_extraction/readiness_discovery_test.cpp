// Strategy readiness and re-extraction advice, and discovery: which files below which bindings
// become tasks, in batches that commit one by one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auto_extraction/discovery.h"
#include "auto_extraction/readiness.h"
#include "auto_extraction/task_queue.h"
#include "base/hash.h"
#include "queue_fixture.h"

namespace tallow::auto_extraction {
namespace {

using ::testing::HasSubstr;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Each call replaces the meta of 'tbl', so cases do not build on one another.
struct ReadinessTest : QueueFixture {
  DataTableStrategyReadiness readiness(const Fields& fields) {
    set_meta("tbl", fields);
    return get_data_table_strategy_readiness(db, "tbl");
  }
};

// Coverage is marked fields over visible ones, and 0 when none is visible. One of two (0.5) is
// enough for the configured mode, one of three is not.
TEST_F(ReadinessTest, CoverageDecidesTheMode) {
  struct Case {
    Fields fields;
    std::uint64_t visible, marked;
    double coverage;
    const char* mode;
  };
  // The marker counts anywhere inside a comment, but the form in square brackets does not count,
  // and neither does a marker on a hidden field.
  const std::string m = "先【AI提取】后";
  const std::vector<Case> cases = {
      {{}, 0, 0, 0.0, "generic"},
      {{{"-a", m}}, 0, 0, 0.0, "generic"},
      {{{"a", m}, {"b", ""}}, 2, 1, 0.5, "configured"},
      {{{"a", m}, {"b", ""}, {"c", "x"}}, 3, 1, 1.0 / 3, "generic"},
      {{{"a", "[AI提取]"}, {"b", ""}}, 2, 0, 0.0, "generic"},
      {{{"a", m}}, 1, 1, 1.0, "configured"},
  };
  for (const Case& c : cases) {
    const DataTableStrategyReadiness r = readiness(c.fields);
    EXPECT_EQ(r.visible_field_count, c.visible);
    EXPECT_EQ(r.ai_extraction_field_count, c.marked);
    EXPECT_DOUBLE_EQ(r.coverage, c.coverage);
    EXPECT_EQ(r.strategy_mode, c.mode);
    EXPECT_EQ(r.sufficient, std::string_view(c.mode) == "configured");
  }
  // Without visible fields the revision is the hash of the mode name alone, whether the meta is
  // empty or its fields are hidden.
  EXPECT_EQ(readiness({}).strategy_revision, base::sha256_hex(std::string_view("generic")));
  EXPECT_EQ(readiness({{"-a", m}}).strategy_revision, base::sha256_hex(std::string_view("generic")));
  const std::string named = readiness({{"a", ""}}).strategy_revision;
  // The hashed text is the mode, then name, type and comment, each ended by a zero byte: 7 + 2 + 5
  // + 1 = 15 bytes. The length is given because the literal would otherwise end at its first zero
  // byte.
  EXPECT_EQ(named, base::sha256_hex(std::string_view("generica\0text\0\0", 15)));
  // A hidden field leaves the revision alone, while a comment of one space changes it: comments
  // are hashed untrimmed.
  EXPECT_EQ(readiness({{"a", ""}, {"-b", "x"}}).strategy_revision, named);
  EXPECT_NE(readiness({{"a", " "}}).strategy_revision, named);
  EXPECT_EQ(json::to_text(readiness({{"a", m}, {"b", ""}})),
            fmt::format(R"({{"dataTableResourceId":"tbl","visibleFieldCount":2,)"
                        R"("aiExtractionFieldCount":1,"coverage":0.5,"sufficient":true,)"
                        R"("strategyMode":"configured","strategyRevision":"{}"}})",
                        readiness({{"a", m}, {"b", ""}}).strategy_revision));
}

TEST_F(ReadinessTest, ATableWithoutMetaIsRefused) {
  // 'dir' exists but has no meta, 'nope' does not exist; both get the same error.
  for (const char* id : {"dir", "nope"}) {
    try {
      get_data_table_strategy_readiness(db, id);
      ADD_FAILURE() << id;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), kNotADataTable);
    }
  }
}

TEST_F(ReadinessTest, AdviceFollowsStrategyAndFileChanges) {
  for (const char* f : {"f1", "f2", "f3", "f4"}) add_resource(f, "file", "dir");
  // The hashes must be there before the tasks are queued, because a task keeps the file hash of
  // that moment for the later comparison.
  exec("INSERT INTO file_recognition_results (file_id, file_hash, created_at, updated_at) VALUES"
       " ('f1', 'h1', 't', 't'), ('f2', 'h2', 't', 't')");
  enqueue_auto_extraction_tasks_for_roots(db, "ws", {"dir"});
  // f1 is done and its content changed, f2 is done and unchanged, f3 stays queued, f4 is done but
  // its file is deleted. This leaves f1 alone to be advised.
  exec("UPDATE data_table_auto_extraction_tasks SET status = 'succeeded'"
       " WHERE source_file_resource_id IN ('f1', 'f2', 'f4');"
       "UPDATE file_recognition_results SET file_hash = 'h1b' WHERE file_id = 'f1';"
       "UPDATE resources SET deleted_at = 't' WHERE id = 'f4';");
  EXPECT_EQ(json::to_text(list_reextract_recommendations(db, "tbl")),
            fmt::format(R"([{{"taskId":"{}","sourceFileResourceId":"f1","strategyChanged":false,)"
                        R"("fileHashChanged":true,"message":"文件内容已变化，推荐重抽"}}])",
                        text("SELECT id FROM data_table_auto_extraction_tasks"
                             " WHERE source_file_resource_id = 'f1'")));
  // Another comment and one field fewer give a new revision, so f2 is advised as well, and f1 now
  // has both reasons joined in one message.
  set_meta("tbl", {{"金额", "x"}});
  const auto advice = list_reextract_recommendations(db, "tbl");
  ASSERT_EQ(advice.size(), 2u);  // f3 is still queued, f4 recycled
  for (const auto& a : advice) {
    EXPECT_TRUE(a.strategy_changed);
    EXPECT_EQ(a.message, a.source_file_resource_id == "f1"
                             ? "策略已更新，推荐按当前策略重抽；文件内容已变化，推荐重抽"
                             : "策略已更新，推荐按当前策略重抽");
  }
}

struct DiscoveryTest : QueueFixture {
  // Works on a plain connection, as the outbox does, and holds the lock for the whole call.
  AutoExtractionEnqueueCounts run(const std::vector<std::string>& roots) {
    auto conn = db.lock();
    return discover_and_enqueue_auto_extraction_tasks(*conn, "ws", roots);
  }
  std::string queued_files() {
    // The inner query sorts the ids so the joined text is stable. group_concat gives NULL when
    // there are no rows, which becomes an empty text.
    return text("SELECT IFNULL(group_concat(source_file_resource_id, ','), '') FROM"
                " (SELECT source_file_resource_id FROM data_table_auto_extraction_tasks"
                " ORDER BY 1)");
  }
};

// Folders are followed downwards: b is found through sub and deep, while c is lost because its
// folder bin is deleted.
TEST_F(DiscoveryTest, FilesBelowEnabledBindingsBecomeTasks) {
  add_resource("sub", "folder", "dir");
  add_resource("deep", "folder", "sub");
  add_resource("bin", "folder", "sub");
  add_resource("a", "file", "dir");
  add_resource("b", "file", "deep");
  add_resource("c", "file", "bin");
  add_resource("tbl2", "file", "sub");  // a data table inside the root is never a source
  add_resource("loose", "file", "");
  set_meta("tbl2", {{"x", ""}});
  exec("UPDATE resources SET deleted_at = 't' WHERE id = 'bin'");
  EXPECT_EQ(run({}), (AutoExtractionEnqueueCounts{0, 0, 0}));
  // The counts are files found, files with a usable binding and tasks inserted. 'loose' is found
  // but lies under no binding, and the unknown root adds nothing, which gives 3, 2, 2.
  EXPECT_EQ(run({"dir", "loose", "unknown"}), (AutoExtractionEnqueueCounts{3, 2, 2}));
  EXPECT_EQ(queued_files(), "a,b");
  // A second run finds the same two files and inserts nothing, so repeating discovery does no
  // harm.
  EXPECT_EQ(run({"dir"}), (AutoExtractionEnqueueCounts{2, 2, 0}));
  const AutoExtractionTask task =
      list_auto_extraction_tasks(db, "tbl", std::nullopt, std::nullopt).front();
  EXPECT_EQ(task.status, "queued");
  EXPECT_EQ(task.attempt_count, 0);
  EXPECT_EQ(task.max_attempts, 3);
  EXPECT_EQ(task.source_file_hash, std::nullopt);
  // A changed strategy queues the files again beside the first tasks.
  set_meta("tbl", {{"金额", "【AI提取】"}});
  // Only a was named as root, so b gets no task under the new strategy: two old tasks and one new
  // one make three.
  EXPECT_EQ(run({"a"}).inserted, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_auto_extraction_tasks"), 3);
}

TEST_F(DiscoveryTest, PausedForeignOrDeadBindingsQueueNothing) {
  add_resource("a", "file", "dir");
  struct Case {
    const char* change;
  };
  for (const char* change : {"UPDATE folder_data_table_bindings SET enabled = 0",
                             "UPDATE folder_data_table_bindings SET workspace_id = 'other'",
                             "UPDATE resources SET deleted_at = 't' WHERE id = 'tbl'",
                             "UPDATE file_recognition_results SET data_table_meta = '  '"}) {
    // Each change is undone afterwards, so the cases stay apart. The savepoint lasts across
    // several helper calls because it belongs to the connection and not to the lock.
    exec("SAVEPOINT s");
    exec(change);
    EXPECT_EQ(run({"a"}).inserted, 0u) << change;
    // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE closes it.
    exec("ROLLBACK TO s; RELEASE s");
  }
  // Shows that the file can be queued once nothing stands in the way, so the zeros above came from
  // the changes.
  EXPECT_EQ(run({"a"}).inserted, 1u);
}

TEST_F(DiscoveryTest, BatchesCommitOneByOne) {
  // f000..f127 lie below a table whose meta reads; f128..f299 below one whose meta does not.
  add_resource("dir2", "folder", "");
  add_resource("bad", "file", "");
  // The broken text is not blank, so 'bad' still counts as a data table and the error comes when
  // its meta is parsed.
  exec("INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
       " VALUES ('bad', '{broken', 't', 't');"
       "INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,"
       " data_table_resource_id, enabled, created_at, updated_at)"
       " VALUES ('b2', 'ws', 'dir2', 'bad', 1, 't', 't')");
  for (int i = 0; i < 300; ++i) add_resource(fmt::format("f{:03}", i), "file", i < 128 ? "dir" : "dir2");
  try {
    run({"dir", "dir2"});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.text(), HasSubstr("解析 data_table_meta JSON 失败"));
  }
  // The failing batch leaves no tasks, while those committed before it stay. The change of folder
  // at f128 falls between two batches, so 128 remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_auto_extraction_tasks"), 128);
  exec("DELETE FROM folder_data_table_bindings WHERE id = 'b2'");
  // Without the second binding the 172 files below dir2 are still found but match nothing, and the
  // first 128 already have their tasks.
  EXPECT_EQ(run({"dir", "dir2"}), (AutoExtractionEnqueueCounts{300, 128, 0}));
}

TEST_F(DiscoveryTest, LoopsOfParentLinksEnd) {
  add_resource("sub", "folder", "dir");
  add_resource("a", "file", "sub");
  // dir and sub are now each other's parent, so both the walk down from dir and the walk up from a
  // would go round without end if visited folders were not noticed.
  exec("UPDATE resources SET parent_id = 'sub' WHERE id = 'dir'");
  EXPECT_EQ(run({"dir"}), (AutoExtractionEnqueueCounts{1, 1, 1}));
  EXPECT_EQ(run({"a"}), (AutoExtractionEnqueueCounts{1, 1, 0}));
}

}  // namespace
}  // namespace tallow::auto_extraction
