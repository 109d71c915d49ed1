// Trees built out of sight: no listing reaches them until they are placed, placing follows a
// parent that was renamed meanwhile and refuses a name taken meanwhile, and what a dead builder
// left is removed by the recovery pass while a live builder's tree stays.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "db/state.h"
#include "mutations/create_resource.h"
#include "mutations/recovery.h"
#include "mutations/staged_tree.h"
#include "mutations/update_resource.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

struct StagedTreeTest : WriterTest {
  std::string ws = build.workspace("W");
  std::string docs = build.folder(ws, std::nullopt, "Docs");

  StagedTree begin(const std::string& name) {
    return StagedTree::begin(conn, profile, {ws, docs, name, "folder", std::nullopt, std::nullopt});
  }
  // A folder made below the staged top by the usual writer.
  std::string child(const StagedTree& tree, const std::string& name) {
    return insert_resource_node(conn, profile,
                                {ws, tree.top().id, name, "folder", std::nullopt, std::nullopt})
        .id;
  }
  std::int64_t count(const std::string& where) {
    return testing::query_count(conn, "SELECT COUNT(*) FROM resources WHERE " + where);
  }
  bool journals_left() {
    std::error_code ec;
    return !fs::is_empty(profile / kStagingJournalsFolder, ec) && !ec;
  }
  // Runs `step` with the fixture's database handed to a DbState.
  template <class F>
  void with_state(F&& step) {
    db::DbState state(std::move(conn));
    step(state);
    conn = state.exchange_connection(state.lock(), db::open_in_memory_database());
  }
};

TEST_F(StagedTreeTest, OutOfSightUntilPlaced) {
  StagedTree tree = begin("New");
  const std::string below = child(tree, "Inner");
  EXPECT_EQ(count("parent_id = '" + docs + "'"), 0) << "no listing of Docs reaches it";
  EXPECT_EQ(rel_path(below), "Docs/New/Inner");
  EXPECT_TRUE(journals_left());

  const queries::ResourceNode placed = tree.place(conn, profile);
  EXPECT_EQ(column(placed.id, "parent_id"), docs);
  EXPECT_EQ(count("parent_id = '" + docs + "'"), 1);
  EXPECT_EQ(column(docs, "child_count"), "1");
  EXPECT_FALSE(journals_left());
  expect_invariants("placed");
}

TEST_F(StagedTreeTest, PlacingFollowsARenamedParentAndRefusesATakenName) {
  StagedTree moved = begin("New");
  const std::string below = child(moved, "Inner");
  UpdateResourceParams rename;
  rename.workspace_id = ws;
  rename.resource_id = docs;
  rename.name = "Papers";
  update_resource_node(conn, profile, rename);
  moved.place(conn, profile);
  EXPECT_EQ(rel_path(below), "Papers/New/Inner");
  expect_invariants("renamed parent");

  StagedTree taken = begin("Other");
  child(taken, "Inner");
  build.folder(ws, docs, "Other");
  EXPECT_THROW(taken.place(conn, profile), CatalogError);
  with_state([&](const db::DbState& state) { taken.discard(profile, state); });
  EXPECT_EQ(count("name = 'Other'"), 1) << "only the folder that took the name";
  EXPECT_FALSE(journals_left());
  expect_invariants("discarded");
}

TEST_F(StagedTreeTest, RecoveryRemovesWhatADeadBuilderLeftAndKeepsALiveOne) {
  std::optional<StagedTree> dead(begin("Dead"));
  child(*dead, "Inner");
  const std::string dead_top = dead->top().id;
  dead.reset();  // its lock goes as a killed builder's does; the journal stays
  StagedTree live = begin("Live");
  child(live, "Inner");

  RecoveryReport report;
  with_state([&](const db::DbState& state) {
    report = recover_profile(state, state.connection_epoch(), profile,
                             std::chrono::system_clock::now());
  });
  EXPECT_EQ(report.staged_trees, 1u);
  EXPECT_EQ(count("id = '" + dead_top + "' OR name = 'Dead'"), 0);
  EXPECT_EQ(count("name = 'Live'"), 1);
  live.place(conn, profile);
  EXPECT_FALSE(journals_left());
  expect_invariants("recovered");
}

}  // namespace
}  // namespace tallow::mutations
