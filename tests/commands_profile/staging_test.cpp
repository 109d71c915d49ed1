/*
 * Exercises setting aside the data a data root held before it had profiles, and handing it to one
 * profile. Staging moves the root's database and workspaces into `profiles/_pending-legacy` and
 * leaves a marker so that a second start moves nothing. The later tests go through the commands: a
 * switch reports whether the staged data is on offer, and a bind moves it into the named profile
 * and records the key in `.legacy-bound`. Staging must therefore come before the switch or bind it
 * is to affect. The fixture tests share one root, so the steps inside each test build on one
 * another.
 */
#include "profiles/staging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <vector>

#include "mutations/workspace.h"
#include "profile_fixture.h"
#include "sqlite/sqlite.h"
#include "support/build_paths.h"
#include "support/storage_testing.h"

namespace tallow::profiles {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::write_file;

// A pre-profile database in WAL mode whose last rows are still only in its -wal file.
void make_legacy_database(const fs::path& file) {
  fs::create_directories(file.parent_path());
  sqlite::Connection c = sqlite::Connection::open(file);
  // With automatic checkpoints off, both the table and its row stay in the -wal file while this
  // connection is open, so a database file that loses its log has no table `t` at all.
  c.execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(x); INSERT INTO t "
      "VALUES (42);");
  // Leave the -wal file behind as an unclean end would: copy it before the connection closes.
  fs::copy_file(file.string() + "-wal", file.string() + "-wal.keep");
  // The main file is copied in the same state as the log, before any checkpoint. When the last
  // connection closes, SQLite folds the log into the database and deletes it, which is why the
  // pair has to be saved under other names first.
  fs::copy_file(file, file.string() + ".keep");
}

// Puts the saved pair back over the neatly closed database. Call it once, after
// make_legacy_database has returned: by then its connection is closed and cannot remove the
// restored log, and the renames use up the `.keep` copies.
void restore_unclean(const fs::path& file) {
  fs::rename(file.string() + ".keep", file);
  fs::rename(file.string() + "-wal.keep", file.string() + "-wal");
}

// workspaces/template libraries/resources
std::string counts_of(const fs::path& db_file) {
  // Reads the file through a connection of its own, so the answer is what the profile has on disk,
  // whichever profile is active. A result of "2/1/1" means two workspaces, one template library
  // and one resource.
  sqlite::Connection c = sqlite::Connection::open(db_file);
  return c.query_row(
      "SELECT (SELECT COUNT(*) FROM workspaces) || '/' || (SELECT COUNT(*) FROM "
      "template_libraries) || '/' || "
      "(SELECT COUNT(*) FROM resources)",
      [](sqlite::Statement& s) { return s.get<std::string>(0); });
}

// Fails with an SQLite error, not a wrong number, if the log was lost on the way, since the table
// itself was still in the log. Opening the file may also create or fold in its side files, so
// checks on those belong before this call.
std::int64_t legacy_value(const fs::path& file) {
  sqlite::Connection c = sqlite::Connection::open(file);
  return c.query_row("SELECT x FROM t",
                     [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
}

TEST(StagingTest, StartupStagingCases) {
  base::TempDir tmp = base::TempDir::create("staging-test-");
  struct Case {
    const char* name;
    // Paths here and below are relative to the case's own data root. The files hold just "x", so
    // these cases test which files move and not whether a database can be read.
    std::vector<const char*> before;  // files made in the data root
    std::vector<const char*> present_after;
    std::vector<const char*> absent_after;
  };
  const std::vector<Case> cases = {
      {"fresh installation", {}, {"profiles/.migrated-v101"}, {"profiles/_pending-legacy"}},
      {"pre-profile data is staged",
       {"index.sqlite", "workspaces/w/.velko/workspace.json"},
       {"profiles/.migrated-v101", "profiles/_pending-legacy/index.sqlite",
        "profiles/_pending-legacy/workspaces/w/.velko/workspace.json"},
       {"index.sqlite", "workspaces"}},
      {"staging ran before: nothing moves",
       {"profiles/.migrated-v101", "index.sqlite"},
       {"index.sqlite"},
       {"profiles/_pending-legacy"}},
      {"staging folder already holds a database: only the marker",
       {"profiles/_pending-legacy/index.sqlite", "index.sqlite"},
       {"profiles/.migrated-v101", "index.sqlite", "profiles/_pending-legacy/index.sqlite"},
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a numbered root that does not exist yet: the first is `0/data-root`, the next
    // `1/data-root`. The checks after the loop read folder 0, so the fresh installation has to
    // stay the first case.
    const fs::path root = tmp.path() / std::to_string(n++) / "data-root";
    for (const char* f : c.before) write_file(root / f, "x");
    stage_legacy_root_data_for_profiles(root);
    for (const char* f : c.present_after) EXPECT_TRUE(fs::exists(root / f)) << f;
    for (const char* f : c.absent_after) EXPECT_FALSE(fs::exists(root / f)) << f;
  }

  EXPECT_EQ(read_file(tmp.path() / "0" / "data-root" / "profiles" / ".migrated-v101"), "1");

  // A new data root is private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "0" / "data-root").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: 0700 is read, write and enter for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file where `profiles` must be is the system's error.
  write_file(tmp.path() / "bad" / "profiles", "x");
  // FAIL is reached if staging returns normally. An exception of a type other than Error leaves
  // the test body and fails it too.
  try {
    stage_legacy_root_data_for_profiles(tmp.path() / "bad");
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.text(), HasSubstr("(os error"));
  }
}

TEST(StagingTest, DatabaseMovesWithItsLogAndLosesNothing) {
  base::TempDir tmp = base::TempDir::create("staging-db-test-");
  const fs::path root = tmp.path() / "root";
  make_legacy_database(root / "index.sqlite");
  // From here the root looks as it would after a crash: the value 42 is in the log, not in
  // index.sqlite.
  restore_unclean(root / "index.sqlite");
  ASSERT_TRUE(fs::exists(root / "index.sqlite-wal"));

  stage_legacy_root_data_for_profiles(root);
  const fs::path staged = root / "profiles" / "_pending-legacy" / "index.sqlite";
  EXPECT_FALSE(fs::exists(root / "index.sqlite"));
  // A log left behind would lie beside whatever database is next made under this name, so the side
  // files must leave the root together with the main file.
  EXPECT_FALSE(fs::exists(root / "index.sqlite-wal"));
  EXPECT_FALSE(fs::exists(root / "index.sqlite-shm"));
  // Holds whether the log was moved alongside the database or folded into it first; what counts is
  // that the row can be read from the staged place.
  EXPECT_EQ(legacy_value(staged), 42);
}

TEST(StagingTest, ProfileFolderHasNoData) {
  base::TempDir tmp = base::TempDir::create("no-data-test-");
  const fs::path p = tmp.path() / "user-1";
  // A folder that does not exist counts as one without data.
  EXPECT_TRUE(profile_folder_has_no_data(p));
  fs::create_directories(p / "workspaces");
  EXPECT_TRUE(profile_folder_has_no_data(p)) << "an empty workspaces folder holds no data";
  write_file(p / "workspaces" / "w" / "x", "x");
  EXPECT_FALSE(profile_folder_has_no_data(p));
  fs::remove_all(p / "workspaces");
  // The workspaces folder was removed first, so the database file alone decides this answer. It is
  // zero bytes long: its presence counts, not its content.
  write_file(p / "index.sqlite", "");
  EXPECT_FALSE(profile_folder_has_no_data(p));
}

using PendingLegacyTest = ProfileFixture;

TEST_F(PendingLegacyTest, BindMovesStagedDataIntoOneEmptyProfileOnce) {
  // With nothing staged, a bind is a harmless no-op and not an error, and it must not create the
  // profile folder it was asked about.
  EXPECT_EQ(call("has_pending_legacy"), R"({"hasPending":false,"alreadyBound":false})");
  EXPECT_EQ(call("bind_pending_legacy", R"({"req":{"profileKey":"user-1"}})"),
            R"({"moved":false})");
  EXPECT_FALSE(fs::exists(profile_dir("user-1")));

  make_legacy_database(root / "index.sqlite");
  restore_unclean(root / "index.sqlite");
  write_file(root / "workspaces" / "w1" / ".velko" / "workspace.json", "legacy bytes");
  // Stands for a temporary file of an interrupted write. It is staged with the rest, and the check
  // after the bind expects it to be cleared away.
  write_file(root / "workspaces" / "w1" / ".velko" / ".workspace.json.tmp-0123456789ab",
             "left by a write that never finished");
  stage_legacy_root_data_for_profiles(root);
  EXPECT_EQ(call("has_pending_legacy"), R"({"hasPending":true,"alreadyBound":false})");

  // Staged data is offered to a profile only while it held nothing before the switch; once
  // switched in again, the profile holds data and cannot take it.
  ASSERT_EQ(switch_to("user-busy"), R"({"ok":true,"pendingLegacyAvailable":true})");
  EXPECT_EQ(switch_to("user-busy"), R"({"ok":true,"pendingLegacyAvailable":false})");
  EXPECT_EQ(call("bind_pending_legacy", R"({"req":{"profileKey":"user-busy"}})"),
            "error: 当前账户已有本地数据，无法绑定旧数据");
  // The key is refused for its form, as it lacks the `user-` prefix. Neither this refusal nor the
  // one before may touch the staged files, which the next check confirms.
  EXPECT_EQ(call("bind_pending_legacy", R"({"req":{"profileKey":"nobody"}})"),
            "error: 无效的 profileKey: nobody（须为 user-{userId}）");
  EXPECT_TRUE(fs::exists(root / "profiles" / "_pending-legacy" / "index.sqlite"));

  EXPECT_EQ(call("bind_pending_legacy", R"({"req":{"profileKey":"user-1"}})"), R"({"moved":true})");
  // user-1 was never switched in, so it has no folder and no seed. The bind itself creates the
  // profile and makes it the active one.
  const fs::path dir = profile_dir("user-1");
  EXPECT_EQ(read_file(root / "profiles" / ".legacy-bound"), "user-1");
  EXPECT_EQ(read_file(dir / "workspaces" / "w1" / ".velko" / "workspace.json"),
            "legacy bytes");
  // Waits for the file to go instead of checking once, so the test does not depend on the clean-up
  // being finished when the command answers.
  EXPECT_TRUE(testing::eventually_gone(dir / "workspaces" / "w1" / ".velko" / ".workspace.json.tmp-0123456789ab"));
  EXPECT_FALSE(fs::exists(root / "profiles" / "_pending-legacy" / "index.sqlite-wal"));
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":"user-1"})");
  // The staged database held only table `t`, so a current schema version and a workspace count of
  // 0 show that the bind also brought the schema up to date.
  EXPECT_THAT(call("db_health"), HasSubstr(R"({"schemaVersion":)" + testing::kLatestVersionText +
                                           R"(,"workspaces":0,)"))
      << "binding adds no seed data";
  EXPECT_EQ(legacy_value(dir / "index.sqlite"), 42) << "the rows still in the log arrived too";
  EXPECT_EQ(call("has_pending_legacy"), R"({"hasPending":false,"alreadyBound":true})");

  // The staged data can be bound once. A later bind for another key answers like one with nothing
  // pending: no error, no new folder, and user-1 stays active.
  EXPECT_EQ(call("bind_pending_legacy", R"({"req":{"profileKey":"user-2"}})"),
            R"({"moved":false})");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":"user-1"})");
  EXPECT_FALSE(fs::exists(profile_dir("user-2")));
}

// The key is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
// For "user-5" the argument is {"req":{"profileKey":"user-5"}}.
std::string bind(ProfileFixture& f, std::string_view key) {
  return f.call("bind_pending_legacy", R"({"req":{"profileKey":")" + std::string(key) + R"("}})");
}

// A table name cannot be a bound SQL parameter, so it is formatted into the text; pass fixed names
// only. The lock is a temporary that lives until the whole statement ends, so it covers the query.
std::vector<std::string> ids(db::DbState& db, std::string_view table) {
  return db.lock()->query_map(fmt::format("SELECT id FROM {} ORDER BY id", table),
                              [](sqlite::Statement& s) { return s.get<std::string>(0); });
}

// The profile that the switch made (and seeded) while offering the staged data can accept it.
TEST_F(PendingLegacyTest, FreshlySwitchedProfileTakesTheStagedData) {
  // restore_unclean is left out here, so the database is staged after a clean close, with its row
  // already in the main file.
  make_legacy_database(root / "index.sqlite");
  write_file(root / "workspaces" / "w1" / ".velko" / "workspace.json", "legacy bytes");
  write_file(root / "workspaces" / "w1" / ".velko" / ".workspace.json.tmp-0123456789ab",
             "left by a write that never finished");
  stage_legacy_root_data_for_profiles(root);

  ASSERT_EQ(switch_to("user-5"), R"({"ok":true,"pendingLegacyAvailable":true})");
  const fs::path dir = profile_dir("user-5");
  // The seed's ids must be read before the bind, because the staged database then replaces the one
  // that lists them. They are needed later to show that the seed's folders are gone.
  const std::vector<std::string> seeded_workspaces = ids(*db, "workspaces");
  const std::vector<std::string> seeded_libraries = ids(*db, "template_libraries");
  ASSERT_EQ(seeded_workspaces.size(), 1u);
  ASSERT_EQ(seeded_libraries.size(), 1u);
  ASSERT_TRUE(fs::exists(dir / "workspaces" / seeded_workspaces[0] / ".velko"));
  // A template library has its folder under `workspaces` too, so the bind has two seed folders to
  // remove.
  ASSERT_TRUE(fs::exists(dir / "workspaces" / seeded_libraries[0] / ".velko"));

  EXPECT_EQ(bind(*this, "user-5"), R"({"moved":true})");
  EXPECT_EQ(legacy_value(dir / "index.sqlite"), 42)
      << "the staged database took the seeded one's place";
  EXPECT_EQ(read_file(dir / "workspaces" / "w1" / ".velko" / "workspace.json"),
            "legacy bytes");
  EXPECT_TRUE(testing::eventually_gone(dir / "workspaces" / "w1" / ".velko" / ".workspace.json.tmp-0123456789ab"));
  EXPECT_FALSE(fs::exists(dir / "workspaces" / seeded_workspaces[0]));
  EXPECT_FALSE(fs::exists(dir / "workspaces" / seeded_libraries[0]));
  EXPECT_FALSE(fs::exists(root / "profiles" / "_pending-legacy" / "index.sqlite"));
  EXPECT_FALSE(fs::exists(root / "profiles" / "_pending-legacy" / "workspaces"));
  EXPECT_EQ(read_file(root / "profiles" / ".legacy-bound"), "user-5");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":"user-5"})");
  EXPECT_EQ(call("get_data_root"), "\"" + dir.string() + "\"");
  const std::string health = call("db_health");
  EXPECT_THAT(health, HasSubstr(R"({"schemaVersion":)" + testing::kLatestVersionText +
                                R"(,"workspaces":0,"resources":0,)"))
      << "no seed rows left";
  EXPECT_THAT(health, HasSubstr(R"("dbPath":")" + (dir / "index.sqlite").string() + "\""));
  EXPECT_EQ(call("has_pending_legacy"), R"({"hasPending":false,"alreadyBound":true})");
}

// The seed is already gone when the staged database turns out unreadable: the bind reports the
// database's error and leaves the user signed out rather than on a closed connection.
TEST_F(PendingLegacyTest, FreshProfileBindWithDamagedStagedDatabase) {
  // 4096 bytes of 'x' lack the header SQLite expects. Staging still moves the file, so the damage
  // first shows when the bind opens it.
  write_file(root / "index.sqlite", std::string(4096, 'x'));
  stage_legacy_root_data_for_profiles(root);
  ASSERT_EQ(switch_to("user-5"), R"({"ok":true,"pendingLegacyAvailable":true})");

  EXPECT_EQ(bind(*this, "user-5"), "error: sqlite error: file is not a database");
  // The move is not undone: the damaged file stays in the profile and the key is recorded as
  // bound. That is why the second bind below answers `moved: false` and does not repeat the error.
  EXPECT_EQ(read_file(profile_dir("user-5") / "index.sqlite"), std::string(4096, 'x'));
  EXPECT_EQ(read_file(root / "profiles" / ".legacy-bound"), "user-5");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":null})");
  EXPECT_THAT(call("db_health"), HasSubstr(R"({"schemaVersion":)" + testing::kLatestVersionText +
                                           R"(,"workspaces":0,)"));
  EXPECT_EQ(bind(*this, "user-5"), R"({"moved":false})");
}

// Anything beyond the bare seed of the profile the offer was made for keeps the offer's refusal,
// and nothing moves: not the staged data, not the profile's own database.
TEST_F(PendingLegacyTest, OfferLapsesOnceTheProfileHoldsMoreThanItsSeed) {
  make_legacy_database(root / "index.sqlite");
  write_file(root / "workspaces" / "w1" / "x.txt", "legacy bytes");
  stage_legacy_root_data_for_profiles(root);
  ASSERT_EQ(switch_to("user-old"), R"({"ok":true,"pendingLegacyAvailable":true})");

  struct Case {
    const char* name;
    // The profile switched in for the case, and so the one the offer is made for. `then` changes
    // something afterwards, and `bound` is the key the bind names, which differs in one case.
    const char* switched;
    std::function<void(const fs::path& dir)> then;
    const char* bound;
  };
  const std::vector<Case> cases = {
      {"a workspace was created", "user-c1",
       [&](const fs::path& dir) {
         mutations::CreateWorkspaceParams ws;
         ws.name = "mine";
         mutations::create_workspace_record(*db->lock(), dir, ws);
       },
       "user-c1"},
      {"the welcome document was edited", "user-c2",
       [&](const fs::path&) {
         // Changes a timestamp but no row count, so comparing counts with those of the seed would
         // not be enough to notice it.
         db->lock()->execute("UPDATE resources SET updated_at = '2999-01-01T00:00:00.000Z'");
       },
       "user-c2"},
      {"a row was added elsewhere", "user-c3",
       [&](const fs::path&) {
         db->lock()->execute_batch("CREATE TABLE notes(x); INSERT INTO notes VALUES (1);");
       },
       "user-c3"},
      {"a folder appeared under workspaces", "user-c4",
       [&](const fs::path& dir) { write_file(dir / "workspaces" / "mine" / "x.txt", "x"); },
       "user-c4"},
      {"another profile that holds data", "user-c5", [](const fs::path&) {}, "user-old"},
      {"signed out since", "user-c6",
       [&](const fs::path&) { ASSERT_EQ(call("unload_data_profile"), "null"); }, "user-c6"},
      {"another profile switched in since", "user-c7",
       [&](const fs::path&) { switch_to("user-old"); }, "user-c7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(switch_to(c.switched), R"({"ok":true,"pendingLegacyAvailable":true})");
    c.then(profile_dir(c.switched));
    // Taken after `then`, since a case may have signed out or switched profile. The refused bind
    // must leave exactly this state.
    const std::string active = call("get_active_profile");
    const std::string health = call("db_health");

    EXPECT_EQ(bind(*this, c.bound), "error: 当前账户已有本地数据，无法绑定旧数据");
    EXPECT_EQ(call("get_active_profile"), active);
    EXPECT_EQ(call("db_health"), health);
    EXPECT_TRUE(fs::exists(profile_dir(c.switched) / "index.sqlite"));
    EXPECT_TRUE(fs::exists(profile_dir(c.bound) / "index.sqlite"));
    // The staged data has to survive every refusal, also because the next case's switch expects it
    // to be on offer again.
    EXPECT_TRUE(fs::exists(root / "profiles" / "_pending-legacy" / "index.sqlite"));
    EXPECT_TRUE(fs::exists(root / "profiles" / "_pending-legacy" / "workspaces" / "w1" / "x.txt"));
    EXPECT_FALSE(fs::exists(root / "profiles" / ".legacy-bound"));
  }
  // The seed is 1/1/1 and the first case added a workspace, giving 2/1/1: the refused bind kept
  // the user's own row.
  EXPECT_EQ(counts_of(profile_dir("user-c1") / "index.sqlite"), "2/1/1");

  // A refused bind for another key leaves the fresh profile's offer standing.
  ASSERT_EQ(switch_to("user-c8"), R"({"ok":true,"pendingLegacyAvailable":true})");
  EXPECT_EQ(bind(*this, "user-old"), "error: 当前账户已有本地数据，无法绑定旧数据");
  EXPECT_EQ(bind(*this, "user-c8"), R"({"moved":true})");
  EXPECT_EQ(legacy_value(profile_dir("user-c8") / "index.sqlite"), 42);
  EXPECT_EQ(read_file(profile_dir("user-c8") / "workspaces" / "w1" / "x.txt"), "legacy bytes");
}

TEST_F(PendingLegacyTest, LegacyStateImportThroughTheCommand) {
  // The import runs on a copy, so the shared fixture folder stays as it is for other tests.
  const fs::path legacy = tmp.path() / "legacy";
  fs::copy(tallow::testing::fixtures_dir() / "migration" / "basic", legacy,
           fs::copy_options::recursive);
  ASSERT_EQ(switch_to("user-1"), R"({"ok":true,"pendingLegacyAvailable":false})");

  // A path of blanks is treated like a missing one: both give the same message, which ends with an
  // empty path.
  EXPECT_EQ(call("migrate_legacy_state", R"({"sourcePath":"   "})"),
            "error: legacy state.json not found at ");
  EXPECT_EQ(call("migrate_legacy_state"), "error: legacy state.json not found at ");
  const std::string answer = call(
      "migrate_legacy_state", R"({"sourcePath":")" + (legacy / "state.json").string() + R"("})");
  EXPECT_THAT(
      answer,
      HasSubstr(
          R"("alreadyMigrated":true,"workspacesInserted":2,"workspacesSkipped":0,)"
          R"("resourcesInserted":5,"resourcesSkipped":0,"blobsCopied":2,"blobsMissing":2,"manifestsWritten":7,)"));
  // The profile's seed adds one workspace and one resource to the imported ones: 1 + 2 = 3 and 1 +
  // 5 = 6.
  EXPECT_THAT(call("db_health"), HasSubstr(R"("workspaces":3,"resources":6,)"));
  // The file lies where the stored files of its workspace lie, named for its node.
  EXPECT_EQ(read_file(profile_dir("user-1") / "workspaces" / "ws-1" / ".velko" / "blobs" /
                      "file-2" / "report"),
            "legacy doc");
}

}  // namespace
}  // namespace tallow::profiles
