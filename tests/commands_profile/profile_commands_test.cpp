/*
 * Runs the profile commands through the fixture and checks their reply text together with the
 * files a switch leaves on disk. Most cases send a command by name and then read the profile's
 * index.sqlite over a separate connection; some call the profile functions directly, to use their
 * own application, threads or exceptions. The fixture's DbState and ProfileState carry over from
 * step to step inside a case, so the order of switches matters: later expectations depend on which
 * profile was left active.
 */
#include "profiles/activation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "profile_fixture.h"
#include "sqlite/sqlite.h"
#include "support/storage_testing.h"

namespace tallow::profiles {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;

// Opens its own connection, so it sees what is in the file rather than what DbState holds. The
// text reads version/workspaces/template libraries/resources, so a version followed by "/1/1/1" is
// a profile seeded once.
std::string counts_of(const fs::path& db_file) {
  sqlite::Connection c = sqlite::Connection::open(db_file);
  return c.query_row(
      "SELECT (SELECT version FROM schema_meta) || '/' || (SELECT COUNT(*) FROM workspaces) || '/' "
      "|| "
      "(SELECT COUNT(*) FROM template_libraries) || '/' || (SELECT COUNT(*) FROM resources)",
      [](sqlite::Statement& s) { return s.get<std::string>(0); });
}

using ProfileCommandsTest = ProfileFixture;

TEST_F(ProfileCommandsTest, SignedOutBeforeAnySwitch) {
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":null})");
  EXPECT_EQ(call("get_data_root"), "error: 请先登录后再操作本地文件");
  // With no profile active the counts come from the fixture's in-memory database, which has the
  // schema but no rows; dbPath then names a file directly under the data root, not under a profile
  // folder.
  EXPECT_EQ(call("db_health"),
            R"({"schemaVersion":)" + testing::kLatestVersionText +
                R"(,"workspaces":0,"resources":0,"resourceMetadata":0,"pathHistory":0,"aiJobs":0,)"
                R"("crossSpaceRefs":0,"ftsRows":0,"metaOperations":0,"dbPath":")" +
                (root / "index.sqlite").string() + R"("})");
  EXPECT_EQ(call("unload_data_profile"), "null");
  // The signed-out error is expected here, so the missing profile is reported ahead of anything
  // about the source path.
  EXPECT_EQ(call("migrate_legacy_state", R"({"sourcePath":"/x/state.json"})"),
            "error: 请先登录后再操作本地文件");
}

TEST_F(ProfileCommandsTest, SwitchCreatesMigratesSeedsAndActivates) {
  EXPECT_EQ(switch_to("user-7"), R"({"ok":true,"pendingLegacyAvailable":false})");
  const fs::path dir = profile_dir("user-7");
  EXPECT_EQ(counts_of(dir / "index.sqlite"), testing::kLatestVersionText + "/1/1/1");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":"user-7"})");
  EXPECT_EQ(call("get_data_root"), "\"" + dir.string() + "\"");
  const std::string health = call("db_health");
  EXPECT_THAT(health, HasSubstr(R"("schemaVersion":)" + testing::kLatestVersionText +
                                R"(,"workspaces":1,"resources":1,)"));
  EXPECT_THAT(health, HasSubstr(R"("ftsRows":1,)"));
  EXPECT_THAT(health, HasSubstr(R"("dbPath":")" + (dir / "index.sqlite").string() + "\""));

  // Optional counts fall back to 0; a missing required table is the database's error.
  db->lock()->execute_batch("DELETE FROM schema_meta; DROP TABLE meta_operations;");
  EXPECT_THAT(call("db_health"), HasSubstr(R"("metaOperations":0,)"));
  EXPECT_THAT(call("db_health"), StartsWith(R"({"schemaVersion":0,"workspaces":1,)"));
  // Renamed rather than dropped, so that the table can be put back with its contents before the
  // profile is reopened below.
  db->lock()->execute_batch("ALTER TABLE ai_jobs RENAME TO ai_jobs_gone;");
  EXPECT_EQ(call("db_health"), "error: sqlite error: no such table: ai_jobs");
  db->lock()->execute_batch("ALTER TABLE ai_jobs_gone RENAME TO ai_jobs;");

  // Again: reopened and reseeded, which adds nothing (and repairs the version row's table).
  EXPECT_EQ(switch_to("user-7"), R"({"ok":true,"pendingLegacyAvailable":false})");
  // The version row was deleted above, so finding the latest version here shows that the reopen
  // wrote it again.
  EXPECT_EQ(counts_of(dir / "index.sqlite"), testing::kLatestVersionText + "/1/1/1");

  // Straight to another profile, then away.
  EXPECT_EQ(switch_to("user-8"), R"({"ok":true,"pendingLegacyAvailable":false})");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":"user-8"})");
  EXPECT_THAT(call("db_health"), HasSubstr(profile_dir("user-8").string()));
  EXPECT_EQ(call("unload_data_profile"), "null");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":null})");
  EXPECT_EQ(call("get_data_root"), "error: 请先登录后再操作本地文件");
  EXPECT_THAT(call("db_health"), HasSubstr(R"("workspaces":0,"resources":0,)"));
  // Unloading only detaches the profile: db_health counts nothing now, while the file keeps its
  // seeded rows.
  EXPECT_EQ(counts_of(profile_dir("user-8") / "index.sqlite"),
            testing::kLatestVersionText + "/1/1/1");
}

// A process killed inside an atomic write leaves its temporary file; the first switch to the
// profile in the next process removes it. A later switch leaves such files alone: they may
// belong to a write of this process that is still running.
TEST_F(ProfileCommandsTest, FirstSwitchRemovesTemporaryFilesOfUnfinishedWrites) {
  const fs::path dir = profile_dir("user-t");
  const fs::path velko = dir / "workspaces" / "workspace-old" / ".velko";
  // One leftover at each depth where the test expects a sweep. The names are a dot, the target's
  // name, ".tmp-" and twelve characters, so a target that itself starts with a dot gives two dots.
  const fs::path leftovers[] = {dir / "..seed-pending.tmp-0123456789ab",
                                velko / ".workspace.json.tmp-0123456789ab",
                                velko / "manifests" / "resources" / ".r.json.tmp-0123456789ab",
                                velko / "blobs" / "r" / ".a.txt.tmp-0123456789ab"};
  for (const fs::path& p : leftovers) testing::write_file(p, "half");
  testing::write_file(velko / "workspace.json", "kept");

  EXPECT_EQ(switch_to("user-t"), R"({"ok":true,"pendingLegacyAvailable":false})");
  // The sweep runs on the blocking pool, and so does the recovery pass after it, which removes
  // the stored-file folder that no row names.
  for (const fs::path& p : leftovers) EXPECT_TRUE(testing::eventually_gone(p)) << p;
  EXPECT_TRUE(testing::eventually_gone(velko / "blobs" / "r"));
  EXPECT_EQ(read_file(velko / "workspace.json"), "kept");

  // The same path the first switch cleared, so the name cannot be what spares it; only its being a
  // later switch can.
  testing::write_file(leftovers[2], "being written");
  EXPECT_EQ(switch_to("user-t"), R"({"ok":true,"pendingLegacyAvailable":false})");
  EXPECT_EQ(read_file(leftovers[2]), "being written");
}

TEST_F(ProfileCommandsTest, BadInputChangesNothing) {
  EXPECT_EQ(switch_to("user-1"), R"({"ok":true,"pendingLegacyAvailable":false})");
  // Holds the counts and the dbPath of user-1, so the comparison at the end covers both the
  // contents and which file is open.
  const std::string before = call("db_health");

  // Keys that are not one "user-..." folder name are refused before the disk is touched.
  for (const char* key : {"user-", "User-1", "guest-1", "user-a\\\\b", "user-a/b", "user-\\n"}) {
    // The key is pasted into JSON text, hence the double escaping above: "user-a\\\\b" in C++ is
    // user-a\\b in the JSON and reaches the command as user-a\b, and "user-\\n" arrives with a
    // real newline.
    const std::string answer = switch_to(key);
    EXPECT_THAT(answer, StartsWith("error: 无效的 profileKey: ")) << key;
    EXPECT_THAT(answer, HasSubstr("（须为 user-{userId}）")) << key;
  }
  EXPECT_EQ(switch_to("guest-1"), "error: 无效的 profileKey: guest-1（须为 user-{userId}）");
  EXPECT_FALSE(fs::exists(root / "profiles" / "User-1"));
  EXPECT_EQ(
      call("switch_data_profile", R"({"req":{}})"),
      "error: invalid args `req` for command `switch_data_profile`: missing field `profileKey`");
  // A request given as an array is read by position, so this one succeeds and makes user-2 active;
  // the next switch goes back to user-1, which the final checks rely on.
  EXPECT_EQ(call("switch_data_profile", R"({"req":["user-2"]})"),
            R"({"ok":true,"pendingLegacyAvailable":false})");
  EXPECT_EQ(switch_to("user-1"), R"({"ok":true,"pendingLegacyAvailable":false})");

  // A damaged database and one written by a newer build are refused and left as they were.
  const fs::path damaged = profile_dir("user-damaged") / "index.sqlite";
  fs::create_directories(damaged.parent_path());
  std::ofstream(damaged, std::ios::binary) << std::string(4096, 'x');
  EXPECT_EQ(switch_to("user-damaged"), "error: sqlite error: file is not a database");
  EXPECT_EQ(read_file(damaged), std::string(4096, 'x'));

  const fs::path newer = profile_dir("user-newer") / "index.sqlite";
  {
    // Built by the normal open and then raised one version past the latest, so the version number
    // is the only reason to refuse it.
    sqlite::Connection c = db::open_profile_database(newer.parent_path());
    c.execute("UPDATE schema_meta SET version = ?1 WHERE id = 1",
              migrations::LATEST_SCHEMA_VERSION + 1);
    // Leaving WAL mode folds the log into the main file and removes it. The bytes read below are
    // then the whole database, and a "-wal" file found later could only come from the refused
    // switch.
    c.execute_batch("PRAGMA journal_mode = DELETE;");
  }
  const std::string newer_bytes = read_file(newer);
  EXPECT_EQ(switch_to("user-newer"), "error: " + testing::newer_schema_refusal());
  EXPECT_EQ(read_file(newer), newer_bytes);
  EXPECT_FALSE(fs::exists(fs::path(newer.string() + "-wal")));

  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":"user-1"})");
  EXPECT_EQ(call("db_health"), before);
}

TEST_F(ProfileCommandsTest, NonUtf8ProfileFolderIsReportedNotMangled) {
  // The byte 0xff cannot occur in UTF-8, so this path has no exact text form.
  const fs::path odd_root = tmp.path() / std::string("r\xff");
  app::App other{{.async_threads = 1}};
  keep_data_root(other.state(), odd_root);
  auto db2 = std::make_shared<db::DbState>(db::open_in_memory_database());
  auto prof2 = std::make_shared<ProfileState>();
  other.state().manage(db2);
  other.state().manage(prof2);
  // The switch itself works with such a folder; the error comes only when the path has to be
  // returned as text.
  switch_data_profile(other, *db2, *prof2, {"user-1"});
  try {
    get_data_root(other);
    FAIL();
  } catch (const Error& e) {
    // In the message the invalid byte appears as U+FFFD, the replacement character.
    EXPECT_EQ(e.text(), "data_root 路径包含非 UTF-8 字符: " +
                            (tmp.path() / "r\uFFFD" / "profiles" / "user-1").string());
  }
  other.shutdown();
}

TEST_F(ProfileCommandsTest, ProfileKeyRules) {
  // After the prefix, spaces, dots and non-ASCII letters are accepted. Even "user-.." is an
  // ordinary folder name, since the prefix keeps it from meaning the parent folder.
  for (const char* ok : {"user-1", "user- 1", "user-..", "user-张三"})
    EXPECT_NO_THROW(validate_profile_key(ok)) << ok;
  for (const char* bad :
       {"", "user-", "User-1", "guest-1", "user-a\\b", "user-a/b", "user-\t", "user"}) {
    EXPECT_THROW(validate_profile_key(bad), Error) << bad;
  }
}

// Two threads switch between two profiles while a third, holding DbState as any command does,
// checks that the database it sees is the one of the active profile's folder.
TEST_F(ProfileCommandsTest, ConcurrentSwitchesKeepDatabaseAndFolderTogether) {
  // Both profiles are created up front, so the threads below reopen seeded databases.
  ASSERT_EQ(switch_to("user-a"), R"({"ok":true,"pendingLegacyAvailable":false})");
  ASSERT_EQ(switch_to("user-b"), R"({"ok":true,"pendingLegacyAvailable":false})");

  std::atomic<bool> done = false;
  std::atomic<int> checks = 0;
  std::atomic<int> mismatches = 0;
  std::thread observer([&] {
    while (!done) {
      // Held across both reads below. A switch that changed the database and the active folder
      // without keeping this lock over both could be caught halfway and counted as a mismatch.
      auto conn = db->lock();
      const char* file = sqlite3_db_filename(conn->handle(), "main");
      std::string dir;
      try {
        dir = require_active_profile_dir(*profile).string();
      } catch (const Error&) {}
      // With no profile active the lookup throws and dir stays empty; the expected name is then
      // empty too, because an in-memory database has no file name.
      const std::string expected = dir.empty() ? "" : dir + "/index.sqlite";
      if ((file ? std::string(file) : std::string()) != expected) ++mismatches;
      ++checks;
    }
  });
  // Even rounds take the first key and odd rounds the second, and the threads get the keys in
  // opposite order. Rounds 9, 19, 29 and 39 also unload, so the state without a profile is
  // contended as well.
  auto switcher = [&](const char* first, const char* second) {
    for (int i = 0; i < 40; ++i) {
      const char* key = i % 2 == 0 ? first : second;
      const SwitchProfileReply r = switch_data_profile(app, *db, *profile, {key});
      EXPECT_TRUE(r.ok);
      if (i % 10 == 9) unload_data_profile(*db, *profile);
    }
  };
  std::thread t1(switcher, "user-a", "user-b");
  std::thread t2(switcher, "user-b", "user-a");
  t1.join();
  t2.join();
  done = true;
  observer.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Without this, an observer that never got the lock would pass with zero mismatches.
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(counts_of(profile_dir("user-a") / "index.sqlite"),
            testing::kLatestVersionText + "/1/1/1");
  EXPECT_EQ(counts_of(profile_dir("user-b") / "index.sqlite"),
            testing::kLatestVersionText + "/1/1/1");
}

TEST_F(ProfileCommandsTest, PoisonedDatabaseLockIsReportedAndNothingSwitches) {
  ASSERT_EQ(switch_to("user-1"), R"({"ok":true,"pendingLegacyAvailable":false})");
  // A task that fails inside while holding DbState poisons it.
  app.commands().add_sync(
      "poison_database",
      [](db::DbState& d) {
        // The guard is still alive when the exception unwinds through it, and that is what poisons
        // the lock.
        auto conn = d.lock();
        throw std::runtime_error("boom");
      },
      app::state<db::DbState>("state"));
  EXPECT_THAT(call("poison_database"), HasSubstr("boom"));
  EXPECT_EQ(switch_to("user-2"), "error: io error: db lock poisoned");
  // The active key can still be read and is unchanged: the refused switch did not move to user-2.
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":"user-1"})");
  EXPECT_EQ(call("db_health"),
            "error: db lock poisoned: poisoned lock: another task failed inside");
  // Unloading needs the database lock too, so it fails with the same text as the switch, while
  // db_health words the failure differently.
  EXPECT_EQ(call("unload_data_profile"), "error: io error: db lock poisoned");
}

}  // namespace
}  // namespace tallow::profiles
