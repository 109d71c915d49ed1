// The recovery pass: what interrupted operations leave on disk is removed, stored files and
// manifests are brought back in line with their rows, and nothing that a row names or that a
// running import still fills is touched.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/state.h"
#include "mutations/import_paths.h"
#include "mutations/recovery.h"
#include "mutations/recycle.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

// No data root: an import may read any path.
const base::FileScope anywhere{};

using Clock = std::chrono::system_clock;

// Gives `path` a last change one hour before now.
void age(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

struct RecoveryTest : WriterTest {
  std::string ws = build.workspace("W");
  std::string other = build.workspace("Other");
  std::string docs = build.folder(ws, std::nullopt, "Docs");
  std::string a_txt = import_file(ws, docs, "a.txt", "alpha");
  std::string b_txt = import_file(ws, std::nullopt, "b.txt", "beta");

  fs::path root_dir(const std::string& root) { return profile / "workspaces" / root; }

  // Runs the pass over the fixture's database, handed to a DbState for it.
  RecoveryReport recover(Clock::time_point began = Clock::now()) {
    db::DbState state(std::move(conn));
    RecoveryReport report = recover_profile(state, state.connection_epoch(), profile, began);
    conn = state.exchange_connection(state.lock(), db::open_in_memory_database());
    return report;
  }
};

TEST_F(RecoveryTest, RemovesDebrisRepairsFilesAndRewritesManifests) {
  expect_invariants("fixture");
  const fs::path blobs = root_dir(ws) / ".velko" / "blobs";
  const fs::path manifests = root_dir(ws) / ".velko" / "manifests" / "resources";

  // What kills leave: an import's staging folder and staging file, stored-file folders of no row
  // or of a row in another root, manifests of no row or in the wrong root.
  fs::create_directories(profile / ".import-dead" / "0");
  age(profile / ".import-dead");
  testing::write_file(blob(a_txt).parent_path() / ".a.txt.x.importing", "part");
  testing::write_file(blobs / "no-such-id" / "c.txt", "c");
  testing::write_file(root_dir(other) / ".velko" / "blobs" / a_txt / "a.txt", "alpha");
  testing::write_file(manifests / "no-such-id.json", "{}");
  testing::write_file(root_dir(other) / ".velko" / "manifests" / "resources" / (b_txt + ".json"),
                      "{}");
  // A stored file under an outdated name, a manifest gone, one edited, one outdated by a recycle
  // whose manifest write a kill lost.
  const std::string before_recycle = testing::read_file(manifest(b_txt));
  soft_delete_resource_subtrees(conn, [&] { return profile; }, ws, {b_txt});
  testing::write_file(manifest(b_txt), before_recycle);
  fs::rename(blob(b_txt), blob(b_txt).parent_path() / "old-name.txt");
  fs::remove(manifest(a_txt));
  testing::write_file(manifest(docs), "{}");

  // Left alone: an import folder changed since the activation began, a write's temporary file.
  const Clock::time_point began = Clock::now() - std::chrono::minutes(1);
  fs::create_directories(profile / ".import-recent");
  const fs::path temp = manifests / ("." + docs + ".json.tmp-0123456789ab");
  testing::write_file(temp, "partial");

  const RecoveryReport report = recover(began);
  EXPECT_EQ(report.staging_folders, 1u);
  EXPECT_EQ(report.staging_files, 1u);
  EXPECT_EQ(report.stored_folders, 2u);
  EXPECT_EQ(report.manifests_removed, 2u);
  EXPECT_EQ(report.stored_files_renamed, 1u);
  EXPECT_EQ(report.manifests_written, 3u);
  EXPECT_FALSE(report.stopped);
  EXPECT_EQ(testing::read_file(blob(b_txt)), "beta");
  EXPECT_TRUE(fs::exists(profile / ".import-recent"));
  EXPECT_TRUE(fs::exists(temp));

  fs::remove(profile / ".import-recent");
  fs::remove(temp);
  expect_invariants("recovered");
  EXPECT_EQ(recover().manifests_written, 0u) << "a second pass finds nothing to do";
}

TEST_F(RecoveryTest, LeavesWhatAReadingImportMadeAlone) {
  const fs::path source = tmp.path() / "source.txt";
  testing::write_file(source, "data");
  std::optional<LocalFilesBatch> reading =
      read_local_paths(anywhere, profile, ws, {source.string()}, std::vector<std::string>{""});
  const fs::path folder = reading->folder->path();
  ASSERT_TRUE(reading->items.at(0).placed_file.has_value());
  const fs::path staged = *reading->items[0].placed_file;
  age(folder);
  EXPECT_FALSE(claim_import_staging_folder(folder).has_value());

  // Its stored-file folder has no row yet, and is still left alone.
  const RecoveryReport report = recover();
  EXPECT_EQ(report.staging_folders, 0u);
  EXPECT_EQ(report.stored_folders, 0u);
  EXPECT_EQ(testing::read_file(staged), "data");
  EXPECT_TRUE(fs::exists(folder));
  reading.reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(staged.parent_path()));
  expect_invariants("reading gone");
}

TEST_F(RecoveryTest, RemovesWhatAKilledReadingLeft) {
  const fs::path source = tmp.path() / "source.txt";
  testing::write_file(source, "data");
  LocalFilesBatch reading =
      read_local_paths(anywhere, profile, ws, {source.string()}, std::vector<std::string>{""});
  const fs::path folder = reading.folder->path();
  const fs::path staged = *reading.items.at(0).placed_file;
  // What a kill leaves: both folders stay, the lock goes.
  reading.items.clear();
  fs::rename(folder, profile / ".import-killed");
  reading.folder_lock.reset();
  age(profile / ".import-killed");

  const RecoveryReport report = recover();
  EXPECT_EQ(report.staging_folders, 1u);
  EXPECT_EQ(report.stored_folders, 1u);
  EXPECT_FALSE(fs::exists(staged.parent_path()));
  expect_invariants("recovered");
}

TEST_F(RecoveryTest, StopsWhenAnotherDatabaseCameIn) {
  testing::write_file(root_dir(ws) / ".velko" / "blobs" / "no-such-id" / "c.txt", "c");
  db::DbState state(std::move(conn));
  const RecoveryReport report =
      recover_profile(state, state.connection_epoch() + 1, profile, Clock::now());
  EXPECT_TRUE(report.stopped);
  EXPECT_TRUE(fs::exists(root_dir(ws) / ".velko" / "blobs" / "no-such-id"));
  EXPECT_EQ(recovery_log_line(profile, report),
            "[recovery] " + profile.string() +
                ": removed 0 staging folders, 0 staging files, 0 stored-file folders, 0 "
                "manifests, 0 staged trees, 0 half-made data tables; renamed 0 stored files; "
                "wrote 0 manifests; finished 0 half-made data tables; synced 0 data tables, "
                "could not sync 0 (stopped)\n");
}

}  // namespace
}  // namespace tallow::mutations
