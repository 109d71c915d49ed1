// instantiate_directory_template killed with SIGKILL anywhere over its length, through the real
// test host: after the restart and the recovery pass that follows activation, each instance of the
// template is whole (every folder, file copy, data table and binding of a finished one, with the
// table's workbook, meta and mirror) or not there at all, and the catalogue keeps its invariants
// (no row without its stored file, nothing staged left). The kill point of each run comes from a
// logged seed. TM_KILL_RUNS sets the number of runs (10 by default); TM_KILL_SEED the first seed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "support/catalogue_invariants.h"
#include "support/kill_runs.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace tallow::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kProfile = R"({"req":{"profileKey":"user-t"}})";

std::string first(const std::string& reply, const std::string& key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex("\"" + key + R"re(":"([^"]+)")re"));
  return m[1];
}

// A template of 8 folders of 8 small files each, a data table at its top and a binding of the
// first folder to a new table: 74 resources below each instance's root.
class InstantiateKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    profile_dir_ = first(host.invoke("get_data_root"), "value");
    ASSERT_FALSE(profile_dir_.empty());
    workspace_ = first(host.invoke("create_workspace", R"({"params":{"name":"T"}})"), "id");
    const std::string source = folder(host, "项目", "");
    target_ = folder(host, "目标", "");
    for (int f = 0; f < 8; ++f) {
      const std::string sub = folder(host, "部" + std::to_string(f), source);
      std::string files;
      for (int i = 0; i < 8; ++i) {
        files += std::string(files.empty() ? "" : ",") + R"({"fileName":"f)" + std::to_string(i) +
                 R"(.txt","bytes":[)" + std::to_string(48 + f) + "," + std::to_string(48 + i) +
                 "]}";
      }
      ASSERT_THAT(host.invoke("import_resources", R"({"params":{"workspaceId":")" + workspace_ +
                                                      R"(","parentId":")" + sub +
                                                      R"(","files":[)" + files + "]}}"),
                  HasSubstr(R"("ok":true)"));
      if (f == 0) first_folder_ = sub;
    }
    const std::string table = first(
        host.invoke("create_data_table", R"({"params":{"workspaceId":")" + workspace_ +
                                             R"(","parentId":")" + source +
                                             R"(","name":"账目","headers":["日期","金额"]}})"),
        "resource_id");
    ASSERT_FALSE(table.empty());
    ASSERT_THAT(host.invoke("create_folder_binding",
                            R"({"params":{"workspaceId":")" + workspace_ +
                                R"(","folderResourceId":")" + first_folder_ +
                                R"(","dataTableResourceId":")" + table + R"("}})"),
                HasSubstr(R"("ok":true)"));
    template_ = first(host.invoke("save_directory_template",
                                  R"({"params":{"name":"模板","sourceWorkspaceId":")" + workspace_ +
                                      R"(","sourceFolderResourceId":")" + source + R"("}})"),
                      "id");
    ASSERT_FALSE(template_.empty());
  }

  TesthostOptions options() const { return {.xdg_data_home = home_.path()}; }

  std::string folder(const Testhost& host, const std::string& name, const std::string& parent) {
    const std::string parent_key = parent.empty() ? "" : R"(,"parentId":")" + parent + R"(")";
    return first(
        host.invoke("create_resource", R"({"params":{"workspaceId":")" + workspace_ + R"(")" +
                                           parent_key + R"(,"name":")" + name +
                                           R"(","type":"folder"}})"),
        "id");
  }

  std::string instantiate_args(const std::string& name) const {
    return R"({"params":{"templateId":")" + template_ + R"(","workspaceId":")" + workspace_ +
           R"(","parentId":")" + target_ + R"(","newName":")" + name + R"("}})";
  }

  // Each resource below the instance, as kind and path below its root, in path order.
  std::vector<std::string> instance(sqlite::Connection& conn, const std::string& name) const {
    const std::string prefix = "目标/" + name + "/";
    return conn.query_map(
        "SELECT kind || ' ' || substr(rel_path, length(?1) + 1) FROM resources WHERE "
        "substr(rel_path, 1, length(?1)) = ?1 ORDER BY rel_path",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, prefix);
  }

  fs::path profile_dir() const { return profile_dir_; }

  base::TempDir home_ = base::TempDir::create("instantiate-kill-");
  std::string profile_dir_;
  std::string workspace_;
  std::string target_;
  std::string first_folder_;
  std::string template_;
};

TEST_F(InstantiateKillTest, KilledInstantiationsLeaveAWholeInstanceOrNone) {
  std::chrono::microseconds one{};
  {
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    const auto began = std::chrono::steady_clock::now();
    ASSERT_THAT(host.invoke("instantiate_directory_template", instantiate_args("计时")),
                HasSubstr(R"("ok":true)"));
    one = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                began);
  }
  std::vector<std::string> whole;
  {
    sqlite::Connection conn = sqlite::Connection::open(profile_dir() / "index.sqlite");
    whole = instance(conn, "计时");
  }
  ASSERT_EQ(whole.size(), 74u);

  const KillRuns plan = kill_runs();
  unsigned made = 0, none = 0;
  for (unsigned i = 0; i < plan.runs && !HasFailure(); ++i) {
    const unsigned seed = plan.first_seed + i;
    const std::chrono::microseconds after = kill_delay(seed, one * 3 / 2);
    log_kill("instantiate_directory_template", i, seed, after, "request");
    SCOPED_TRACE("instantiate seed " + std::to_string(seed));
    const std::string name = "实例" + std::to_string(seed);
    std::string reply;
    {
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      reply = invoke_and_kill(host, "instantiate_directory_template", instantiate_args(name), after);
    }
    {
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      host.stop();  // after the recovery pass
    }
    sqlite::Connection conn = sqlite::Connection::open(profile_dir() / "index.sqlite");
    EXPECT_THAT(check_catalogue_invariants(conn, profile_dir()), IsEmpty());
    const std::vector<std::string> left = instance(conn, name);
    const bool there =
        query_count(conn, "SELECT COUNT(*) FROM resources WHERE rel_path = '目标/" + name + "'") ==
        1;
    if (there) {
      EXPECT_EQ(left, whole) << "a whole instance";
    } else {
      EXPECT_THAT(left, IsEmpty()) << "nothing of an instance that is not there";
    }
    if (reply.find(R"("ok":true)") != std::string::npos) {
      EXPECT_TRUE(there) << reply;
    }
    // Every data table, of every instance and the template's source, has its meta and mirror.
    EXPECT_EQ(query_count(conn,
                          "SELECT COUNT(*) FROM resources r WHERE r.kind = 'file' AND r.name LIKE "
                          "'%.xlsx' AND (NOT EXISTS (SELECT 1 FROM file_recognition_results f "
                          "WHERE f.file_id = r.id AND f.data_table_meta <> '') OR NOT EXISTS "
                          "(SELECT 1 FROM data_table_sync_meta m WHERE m.file_id = r.id))"),
              0);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(profile_dir() / "staging-journals", ec) || ec) << "journals left";
    ++(there ? made : none);
  }
  std::printf("[kill] instantiate_directory_template: %u whole, %u none\n", made, none);
}

}  // namespace
}  // namespace tallow::testing
