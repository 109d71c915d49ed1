// The data root's secrets through the test host, as any caller of the interface's commands reaches
// them: no command that takes a path reads or writes the keys, the login vault, the databases with
// their journals, another profile or a staging folder, nor writes a command or a desktop launcher
// into the home; and the login vaults are for their owner alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "json/codec.h"
#include "support/fake_office_tool.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/temp_files.h"
#include "support/testhost_client.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

using testing::FakeOfficeTool;
using ::testing::HasSubstr;
using testing::Testhost;

std::string js(std::string_view text) {
  std::string out;
  json::detail::encode_string(text, out);
  return out;
}

// The string value of `key` in a reply (the first one).
std::string value_of(const std::string& reply, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const std::size_t at = reply.find(start);
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  return reply.substr(from, reply.find('"', from) - from);
}

// Every file below `dir` (links not followed) with its bytes, but for the files whose content the
// database itself changes as it is read; those are listed with their size class only.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink()) {
      out[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      const std::string name = e.path().filename().string();
      const bool database = name.starts_with("index.sqlite") && !name.ends_with("-journal");
      const std::string bytes = testing::read_file(e.path());
      // A database file never shrinks to the one byte a refused write would have put there.
      out[e.path().string()] = database ? (bytes == "\x01" ? "overwritten" : "database") : bytes;
    }
  }
  return out;
}

struct Call {
  const char* name;
  std::function<std::pair<std::string, std::string>(const std::string& path)> request;
  // The error the command answers for a path it refuses; the path is appended.
  std::string refusal;
};

TEST(TesthostSecretScopeTest, NoCommandThatTakesAPathReachesASecretOrADatabase) {
  const base::TempDir home = base::TempDir::create("scope-home-");
  const testing::ScopedEnv home_env("HOME", home.path().c_str());
  FakeOfficeTool tool;
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws =
      value_of(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string doc = value_of(
      host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                          R"(","files":[{"fileName":"a.docx","bytes":[80,75]}]}})"),
      "id");
  const fs::path blob =
      value_of(host.invoke("resolve_blob_path",
                           R"({"workspaceId":")" + ws + R"(","resourceId":")" + doc + R"("})"),
               "value");
  ASSERT_TRUE(fs::exists(blob));
  const fs::path profile = value_of(host.invoke("get_data_root"), "value");  // the profile's folder
  const fs::path root = profile.parent_path().parent_path();
  ASSERT_EQ(profile, root / "profiles" / "user-1");
  ASSERT_TRUE(fs::exists(profile / "index.sqlite"));
  ASSERT_THAT(
      host.invoke("ai_vendor_key_set",
                  R"({"vendorId":"v1","apiKey":"sk-0123456789","baseUrl":"https://a.test/v1"})"),
      HasSubstr(R"("ok":true)"));
  ASSERT_TRUE(fs::exists(root / "keys" / "ai-vendor.key"));
  ASSERT_THAT(host.invoke("browser_auth_list"), HasSubstr(R"("ok":true)"));  // makes the login key
  ASSERT_TRUE(fs::exists(root / ".auth_master_key"));
  for (const fs::path& file :
       {profile / "auth_vault" / "mail.enc", profile / "index.sqlite-journal",
        profile / ".import-x1" / "0", root / "profiles" / "user-2" / "workspaces" / "w" / "d.txt",
        root / "profiles" / "_pending-legacy" / "index.sqlite"}) {
    testing::write_file(file, "secret " + file.filename().string());
  }
  for (const char* side : {"-wal", "-shm"}) {
    if (!fs::exists(profile / ("index.sqlite" + std::string(side))))
      testing::write_file(profile / ("index.sqlite" + std::string(side)), "log");
  }
  // Links from open places to secrets are judged by where they lead.
  fs::create_symlink(root / "keys" / "ai-vendor.key", blob.parent_path() / "key-link");
  fs::create_directories(home.path() / "Documents");
  fs::create_symlink(profile / "auth_vault", home.path() / "Documents" / "vault");

  const std::vector<fs::path> secrets = {
      root / "keys" / "ai-vendor.key",
      root / "keys" / "new.key",
      root / ".auth_master_key",
      profile / "ai-vendor-keys.json",
      profile / "auth_vault" / "mail.enc",
      profile / "index.sqlite",
      profile / "index.sqlite-wal",
      profile / "index.sqlite-shm",
      profile / "index.sqlite-journal",
      profile / ".import-x1" / "0",
      root / "profiles" / "user-2" / "workspaces" / "w" / "d.txt",
      root / "profiles" / "_pending-legacy" / "index.sqlite",
      blob.parent_path() / "key-link",
      home.path() / "Documents" / "vault" / "mail.enc",
  };
  // Places a write could make something run: a folder of PATH (the home's bin joins PATH once it
  // exists) and a desktop launcher.
  fs::create_directories(home.path() / "bin");
  const std::vector<fs::path> launch_points = {home.path() / "bin" / "ls",
                                               home.path() / "Desktop" / "x.desktop"};

  const std::string ids = R"("workspaceId":")" + ws + R"(","resourceId":")" + doc + R"(")";
  const std::string in_ws = (blob.parent_path() / "b.xlsx").string();
  const std::string refused = "路径不在允许的范围内: ";
  const std::string tool_refused = "ploverkit_run: 路径不在允许的范围内: ";
  const auto req = [](const char* command, std::string args) {
    return std::pair<std::string, std::string>(command, std::move(args));
  };
  const std::vector<Call> readers = {
      {"read_file_bytes",
       [&](auto& p) { return req("read_file_bytes", R"({"path":)" + js(p) + "}"); }, refused},
      {"expand_paths_recursive",
       [&](auto& p) { return req("expand_paths_recursive", R"({"paths":[)" + js(p) + "]}"); },
       refused},
      {"copy_office_file from",
       [&](auto& p) {
         return req("copy_office_file",
                    R"({"sourcePath":)" + js(p) + R"(,"targetPath":)" + js(in_ws) + "}");
       },
       refused},
      {"overwrite_resource_blob",
       [&](auto& p) {
         return req("overwrite_resource_blob", "{" + ids + R"(,"sourcePath":)" + js(p) + "}");
       },
       refused},
      {"clone_resource_as_new_file",
       [&](auto& p) {
         return req("clone_resource_as_new_file",
                    "{" + ids + R"(,"newName":"c.docx","sourcePath":)" + js(p) + "}");
       },
       refused},
      {"ploverkit_run view",
       [&](auto& p) {
         return req("ploverkit_run", R"({"subcommand":"view","args":[)" + js(p) + R"(,"text"]})");
       },
       tool_refused},
      {"ploverkit_run import",
       [&](auto& p) {
         return req("ploverkit_run", R"({"subcommand":"import","args":[)" + js(in_ws) +
                                         R"(,"Sheet1",)" + js(p) + "]}");
       },
       tool_refused},
      {"ploverkit_spawn watch",
       [&](auto& p) {
         return req("ploverkit_spawn", R"({"subcommand":"watch","args":[)" + js(p) + "]}");
       },
       tool_refused},
  };
  const std::vector<Call> writers = {
      {"write_file_bytes",
       [&](auto& p) { return req("write_file_bytes", R"({"path":)" + js(p) + R"(,"bytes":[1]})"); },
       refused},
      {"copy_office_file to",
       [&](auto& p) {
         return req("copy_office_file",
                    R"({"sourcePath":)" + js(blob.string()) + R"(,"targetPath":)" + js(p) + "}");
       },
       refused},
      {"ploverkit_run merge --output",
       [&](auto& p) {
         return req("ploverkit_run", R"({"subcommand":"merge","args":[)" + js(in_ws) +
                                         R"(,"--output",)" + js(p) + "]}");
       },
       tool_refused},
  };

  const auto before = files_below(root);
  const auto home_before = files_below(home.path());
  const auto run = [&](const std::vector<Call>& calls, const std::vector<fs::path>& paths) {
    for (const Call& call : calls) {
      for (const fs::path& path : paths) {
        const auto [command, args] = call.request(path.string());
        EXPECT_EQ(host.invoke(command, args),
                  R"({"ok":false,"error":)" + js(call.refusal + path.string()) + "}")
            << call.name << " " << path;
      }
    }
  };
  run(readers, secrets);
  run(writers, secrets);
  run(writers, launch_points);
  for (const fs::path& path : secrets) {
    for (const char* relative : {"[\"\"]", "null"}) {
      EXPECT_EQ(host.invoke("import_files_from_paths",
                            R"({"workspaceId":")" + ws + R"(","parentId":null,"paths":[)" +
                                js(path.string()) + R"(],"relativePaths":)" + relative + "}"),
                R"x({"ok":false,"error":"all paths failed to read (none imported)"})x")
          << path;
    }
  }
  // A folder that holds the data root lists and imports none of what lies inside it.
  EXPECT_EQ(host.invoke("expand_paths_recursive",
                        R"({"paths":[)" + js(root.parent_path().string()) + "]}"),
            R"({"ok":true,"value":[]})");
  EXPECT_EQ(host.invoke("import_files_from_paths",
                        R"({"workspaceId":")" + ws + R"(","parentId":null,"paths":[)" +
                            js(root.parent_path().string()) + R"(],"relativePaths":null})"),
            R"x({"ok":false,"error":"all paths failed to read (none imported)"})x");

  EXPECT_EQ(files_below(root), before);
  EXPECT_EQ(files_below(home.path()), home_before);
  for (const fs::path& path : launch_points) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(tool.calls().empty());

  // The same commands still reach the workspaces and the home.
  EXPECT_EQ(host.invoke("read_file_bytes", R"({"path":)" + js(blob.string()) + "}"),
            R"({"ok":true,"value":[80,75]})");
  const std::string note = (home.path() / "Documents" / "note.bin").string();
  EXPECT_EQ(host.invoke("write_file_bytes", R"({"path":)" + js(note) + R"(,"bytes":[1]})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("copy_office_file",
                        R"({"sourcePath":)" + js(note) + R"(,"targetPath":)" + js(in_ws) + "}"),
            R"({"ok":true,"value":)" + js(in_ws) + "}");
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(TesthostSecretScopeTest, LoginVaultsAreForTheirOwnerAlone) {
  const base::TempDir xdg = base::TempDir::create("vault-xdg-");
  fs::path root;
  {
    Testhost host({.xdg_data_home = xdg.path()});
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
                HasSubstr(R"("ok":true)"));
    root = fs::path(value_of(host.invoke("get_data_root"), "value")).parent_path().parent_path();
    ASSERT_THAT(host.invoke("browser_auth_list"), HasSubstr(R"("ok":true)"));
    EXPECT_EQ(mode_of(root / "profiles" / "user-1" / "auth_vault"), 0700u);
  }
  // Vaults an earlier version made open are closed at the next start, before any profile opens.
  for (const char* key : {"user-1", "user-2"}) {
    fs::create_directories(root / "profiles" / key / "auth_vault");
    ASSERT_EQ(::chmod((root / "profiles" / key / "auth_vault").c_str(), 0755), 0);
  }
  Testhost host({.xdg_data_home = xdg.path()});
  ASSERT_GT(host.port(), 0);
  for (const char* key : {"user-1", "user-2"})
    EXPECT_EQ(mode_of(root / "profiles" / key / "auth_vault"), 0700u) << key;
}

}  // namespace
}  // namespace tallow
