// The profile commands over the test host's HTTP bridge, as the interface reaches them. The host's
// data root follows XDG_DATA_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "context/app_config.h"
#include "json/reader.h"
#include "support/build_paths.h"
#include "support/scratch_mount.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::ScratchMount;
using tallow::testing::Testhost;
using ::testing::HasSubstr;

// Walks one host from signed out to signed in and back. While no profile is active, db_health
// reports on the database directly under the root, but get_data_root refuses; both follow the
// profile after the switch.
TEST(TesthostProfileTest, SwitchUnloadAndHealthOverHttp) {
  tallow::base::TempDir xdg = tallow::base::TempDir::create("testhost-profile-");
  const std::filesystem::path root = xdg.path() / std::string(tallow::context::kIdentifier);
  Testhost host({.xdg_data_home = xdg.path()});
  ASSERT_GT(host.port(), 0);

  EXPECT_EQ(host.invoke("get_active_profile"), R"({"ok":true,"value":{"profileKey":null}})");
  EXPECT_EQ(host.invoke("get_data_root"), R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  EXPECT_THAT(host.invoke("db_health"),
              HasSubstr(R"("dbPath":")" + (root / "index.sqlite").string() + "\""));
  EXPECT_EQ(host.invoke("has_pending_legacy"),
            R"({"ok":true,"value":{"hasPending":false,"alreadyBound":false}})");

  EXPECT_EQ(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-7"}})"),
            R"({"ok":true,"value":{"ok":true,"pendingLegacyAvailable":false}})");
  // The expected replies paste paths straight into JSON, which works as long as the temporary path
  // has no character that JSON escapes.
  const std::filesystem::path dir = root / "profiles" / "user-7";
  EXPECT_EQ(host.invoke("get_data_root"), R"({"ok":true,"value":")" + dir.string() + R"("})");
  EXPECT_EQ(host.invoke("get_active_profile"), R"({"ok":true,"value":{"profileKey":"user-7"}})");
  const std::string health = host.invoke("db_health");
  EXPECT_THAT(health, HasSubstr(R"({"schemaVersion":)" + tallow::testing::kLatestVersionText +
                                R"(,"workspaces":1,"resources":1,)"));
  EXPECT_THAT(health, HasSubstr(R"("dbPath":")" + (dir / "index.sqlite").string() + "\""));
  EXPECT_TRUE(std::filesystem::exists(dir / "index.sqlite"));

  // A key given twice is an argument error, and the profile stays.
  EXPECT_EQ(host.invoke("switch_data_profile",
                        R"({"req":{"profileKey":"user-dupA","profileKey":"user-dupB"}})"),
            R"({"ok":false,"error":"invalid args `req` for command `switch_data_profile`: )"
            R"(duplicate field `profileKey`"})");
  EXPECT_EQ(host.invoke("get_active_profile"), R"({"ok":true,"value":{"profileKey":"user-7"}})");
  // The right prefix with an empty id is refused as well. Like the duplicate key above, this comes
  // before the unload, so the refusals are tested with a profile active.
  EXPECT_EQ(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-"}})"),
            R"({"ok":false,"error":"无效的 profileKey: user-（须为 user-{userId}）"})");
  EXPECT_EQ(host.invoke("unload_data_profile"), R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("get_data_root"), R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  // Zero workspaces, against one before the unload, shows that the answer no longer comes from
  // user-7's seeded database.
  EXPECT_THAT(host.invoke("db_health"),
              HasSubstr(R"({"schemaVersion":)" + tallow::testing::kLatestVersionText +
                        R"(,"workspaces":0,)"));
}

// A data root that refuses writes: signing in says so and names the folder that refused, for a
// profile signed in before the root turned read-only and for a new profile; a root that cannot be
// made stops the start the same way.
TEST(TesthostProfileTest, ADataRootThatCannotBeWrittenIsNamedAtSignIn) {
  std::string why;
  // Mounting may not be permitted where the tests run, in which case the test is skipped with the
  // reason given. A mount is used because a read-only file system refuses writes even to root,
  // whom permission bits would not stop.
  std::optional<ScratchMount> mount = ScratchMount::mount(16 << 20, why);
  if (!mount) GTEST_SKIP() << why;
  const std::filesystem::path root = mount->path() / std::string(tallow::context::kIdentifier);
  {
    // Creates user-7 while the mount still takes writes. The inner block ends this host before the
    // remount, as files still open for writing can keep a file system from turning read-only.
    Testhost host({.xdg_data_home = mount->path()});
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-7"}})"),
                HasSubstr(R"("ok":true)"));
  }
  ASSERT_EQ(mount->set_read_only(true), 0);
  // The system's text for EROFS is looked up, not written out, so the expected message matches the
  // one of the platform the test runs on.
  const std::string refused = "（" + tallow::base::os_error_text(EROFS) + "）";
  struct Case {
    std::filesystem::path xdg;
    const char* key;
    std::filesystem::path folder;
  } cases[] = {
      {mount->path(), "user-7", root / "profiles" / "user-7"},
      {mount->path(), "user-8", root / "profiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string() + " " + c.key);
    Testhost host({.xdg_data_home = c.xdg});
    EXPECT_EQ(host.invoke("switch_data_profile",
                          std::string(R"({"req":{"profileKey":")") + c.key + R"("}})"),
              R"({"ok":false,"error":"数据目录不可写: )" + c.folder.string() + refused + R"("})");
    // A failed switch must leave nobody signed in, not a profile that is half open.
    EXPECT_EQ(host.invoke("get_active_profile"), R"({"ok":true,"value":{"profileKey":null}})");
  }
  // A root that cannot even be made stops the start, naming the folder that refused it.
  tallow::base::ProcessOptions start;
  // Run directly and not through the Testhost helper, because this process is expected to exit by
  // itself, and its exit code and error output are what is checked. Port 0 lets the system choose
  // a free port; the time limit ends a host that starts after all.
  start.argv = {tallow::testing::testhost_bin().string(), "--port", "0"};
  start.inherit_env = true;
  start.timeout = std::chrono::seconds(60);
  start.env = {{"XDG_DATA_HOME", (mount->path() / "fresh").string()}};
  const tallow::base::ProcessResult fresh = tallow::base::run_process(start);
  EXPECT_NE(fresh.exit_code, 0);
  // The root would lie below `fresh`, which does not exist, so the folder named is the mount
  // itself, the nearest one that exists.
  EXPECT_THAT(fresh.stderr_data, HasSubstr("数据目录不可写: " + mount->path().string() + refused));
}

// Files of a legacy state that named their own place (storagePath) are read back through both
// readers of stored files after the import, as files without one are.
TEST(TesthostProfileTest, LegacyFilesWithAStoragePathAreReadAfterTheImport) {
  namespace fs = std::filesystem;
  // Declared before the host, so the source folder is removed only after the host is gone.
  tallow::base::TempDir legacy = tallow::base::TempDir::create("testhost-legacy-");
  tallow::testing::write_file(legacy.path() / "state.json", R"([{"id":"ws-legacy","name":"Old",
    "type":"personal","children":[
      {"id":"n-given","name":"notes.md","type":"file","storagePath":"old files/notes.md"},
      {"id":"n-default","name":"plan.md","type":"file"}]}])");
  // A storagePath is relative to the workspace's folder in the old data. The second file has none
  // and lies at the default place, `.velko/blobs/<id>/<name>`.
  tallow::testing::write_file(legacy.path() / "workspaces/ws-legacy/old files/notes.md",
                              "# Notes\n\nkept by the old program\n");
  tallow::testing::write_file(legacy.path() / "workspaces/ws-legacy/.velko/blobs/n-default/plan.md",
                              "# Plan\n\nno storage path\n");

  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-3"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string report =
      host.invoke("migrate_legacy_state",
                  R"({"sourcePath":")" + (legacy.path() / "state.json").string() + "\"}");
  // Two resources, two copied and none missing: the import found the file with a path of its own
  // as well as the default one.
  ASSERT_THAT(report, HasSubstr(R"("resourcesInserted":2,"resourcesSkipped":0,"blobsCopied":2,)"
                                R"("blobsMissing":0,)"));
  const struct {
    const char* id;
    const char* text;
    const char* parsed;
  } files[] = {{"n-given", "# Notes\n\nkept by the old program\n", "kept by the old program"},
               {"n-default", "# Plan\n\nno storage path\n", "no storage path"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.id);
    const std::string ids =
        std::string(R"({"workspaceId":"ws-legacy","resourceId":")") + f.id + "\"}";
    // The text contains line breaks, which JSON escapes, so the reply is parsed before comparing.
    // The parser's reply below is searched as raw text instead, and for that reason the expected
    // piece is a single line.
    const tallow::json::Value text = tallow::json::parse(host.invoke("read_resource_text", ids));
    ASSERT_TRUE(text.find("value") != nullptr && text.find("value")->is_string()) << f.id;
    EXPECT_EQ(text.find("value")->as_string(), f.text);
    const std::string parsed = host.invoke("doc_parse_resource", ids);
    EXPECT_THAT(parsed, HasSubstr(R"("ok":true)"));
    EXPECT_THAT(parsed, HasSubstr(f.parsed));
  }
  // A zero exit code shows that the host also shut down in order after these reads.
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
