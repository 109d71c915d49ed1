// Manifests left to a pass after a move's reply: written from the rows when the pass runs, the old
// root's copies removed unless a resource is back there, and left alone once another profile's
// database came in (the next activation's recovery pass writes them then).
#include <gtest/gtest.h>

#include "db/state.h"
#include "mutations/manifest_backlog.h"
#include "mutations/move_resource.h"
#include "mutations/recovery.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

struct ManifestBacklogTest : WriterTest {
  std::string ws = build.workspace("W");
  std::string other = build.workspace("Other");
  std::string docs = build.folder(ws, std::nullopt, "Docs");
  std::string a_txt = import_file(ws, docs, "a.txt", "alpha");
  std::string b_txt = import_file(ws, docs, "b.txt", "beta", "Inner/b.txt");

  // Runs `pass` with the fixture's database handed to a DbState.
  template <class Pass>
  void with_state(Pass&& pass) {
    db::DbState state(std::move(conn));
    pass(state);
    conn = state.exchange_connection(state.lock(), db::open_in_memory_database());
  }
};

TEST_F(ManifestBacklogTest, TheMoveAnswersFirstAndThePassWritesFromTheRows) {
  expect_invariants("fixture");
  const std::string before = testing::read_file(manifest(a_txt));
  ManifestBacklog later;
  move_resource_subtree(conn, profile, {docs, other, std::nullopt}, &later);
  EXPECT_EQ(later.left_root, ws);
  EXPECT_EQ(later.ids.size(), 4u);  // Docs, a.txt, Inner, b.txt
  EXPECT_FALSE(fs::exists(manifest(a_txt))) << "not written before the pass";
  EXPECT_EQ(testing::read_file(resolve_workspace_path(profile, ws, resource_manifest_path(a_txt))),
            before);

  // Meanwhile b.txt goes back to the first root: its copy there is its manifest again.
  move_resource_subtree(conn, profile, {b_txt, ws, std::nullopt});
  with_state([&](db::DbState& state) {
    write_manifest_backlog(state, state.connection_epoch(), profile, later);
  });
  expect_invariants("after the pass");
}

// A pass stops at another profile's database, and when it is told to (a quit past its budget);
// the next activation's recovery finishes it either way.
TEST_F(ManifestBacklogTest, AStoppedPassIsFinishedByRecovery) {
  ManifestBacklog later;
  move_resource_subtree(conn, profile, {docs, other, std::nullopt}, &later);
  with_state([&](db::DbState& state) {
    write_manifest_backlog(state, state.connection_epoch() + 1, profile, later);
    write_manifest_backlog(state, state.connection_epoch(), profile, later, [] { return false; });
  });
  EXPECT_FALSE(fs::exists(manifest(a_txt)));
  with_state([&](db::DbState& state) {
    const RecoveryReport report = recover_profile(
        state, state.connection_epoch(), profile, std::chrono::system_clock::now());
    EXPECT_EQ(report.manifests_written, 4u);
    EXPECT_EQ(report.manifests_removed, 4u);
  });
  expect_invariants("recovered");
}

}  // namespace
}  // namespace tallow::mutations
