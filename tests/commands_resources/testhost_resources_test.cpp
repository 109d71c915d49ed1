// The catalogue's write commands through the test host's HTTP bridge, as the interface reaches
// them, with the export's progress events read from the event stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "base/fs.h"
#include "context/app_config.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace {

namespace fs = std::filesystem;
using tallow::testing::EventReader;
using tallow::testing::Testhost;
using ::testing::HasSubstr;

// The first "id" in a reply.
std::string first_id(const std::string& reply) {
  std::smatch m;
  // The opening quote is part of the pattern, so keys such as "workspaceId" or "resourceId" do not
  // match. The match keeps iterators into reply, which outlives it here.
  std::regex_search(reply, m, std::regex(R"re("id":"([^"]+)")re"));
  // A reply without an id leaves the group unmatched, and that converts to an empty string;
  // callers that depend on the id assert that it is not empty.
  return m[1];
}

TEST(TesthostResourcesTest, WritersAnswerThroughTheBridgeAndExportReportsProgress) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  // Before a profile is active, commands that touch files say so; the recycle bin needs none.
  EXPECT_EQ(host.invoke("create_workspace", R"({"params":{"name":"W"}})"),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  EXPECT_EQ(host.invoke("soft_delete_resources", R"({"workspaceId":"w","resourceIds":[]})"),
            R"({"ok":true,"value":0})");
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));

  const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":" W "}})"));
  ASSERT_FALSE(ws.empty());
  // Bytes travel as JSON numbers, so 104,105 is "hi", read back after the export. The relative
  // paths make the folders Docs and Docs/Sub on the way, while top.bin has no relative path and
  // lands at the top. The name b:c?.md holds characters that the export has to replace on disk.
  const std::string imported = host.invoke(
      "import_resources",
      R"({"params":{"workspaceId":")" + ws +
          R"(","files":[{"fileName":"a.txt","relativePath":"Docs/a.txt","bytes":[104,105]},)"
          R"({"fileName":"b:c?.md","relativePath":"Docs/Sub/b:c?.md","bytes":[]},)"
          R"({"fileName":"top.bin","bytes":[0,255,7]}]}})");
  EXPECT_THAT(imported, HasSubstr(R"("name":"Docs","type":"folder")"));
  EXPECT_THAT(imported, HasSubstr(R"("name":"top.bin","type":"file")"));
  // Relies on the import reply naming the Docs folder before any other node. Everything below that
  // moves or recycles Docs uses this id.
  const std::string docs = first_id(imported);

  struct Bad {
    const char* command;
    std::string args;
    const char* reply;
  };
  // Each row must be refused without changing the tree, because the export below counts exactly
  // three files. 256 is the first number that no longer fits a byte. The conflict policy is
  // case-sensitive: "Skip" is refused where "skip" is listed as valid.
  const Bad bad[] = {
      {"import_resources",
       R"({"params":{"workspaceId":")" + ws + R"(","files":[{"fileName":"x","bytes":[256]}]}})",
       nullptr},
      {"create_resource",
       R"({"params":{"workspaceId":")" + ws + R"(","name":"Docs","type":"folder"}})",
       R"({"ok":false,"error":"validation: 'Docs' already exists in this folder"})"},
      {"move_resource",
       R"({"params":{"resourceId":")" + docs + R"(","targetWorkspaceId":")" + ws +
           R"(","targetParentId":")" + docs + R"("}})",
       R"({"ok":false,"error":"validation: cannot move a node into itself"})"},
      {"export_resources",
       R"({"workspaceId":")" + ws +
           R"(","resourceIds":[],"targetDir":"/t","conflictPolicy":"Skip","emitProgress":true})",
       R"({"ok":false,"error":"validation: unknown conflict policy: 'Skip', expected one of skip/overwrite/rename"})"},
      {"delete_workspace", R"({"workspaceId":"nope"})",
       R"({"ok":false,"error":"workspace not found: nope"})"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.command);
    const std::string reply = host.invoke(b.command, b.args);
    // A null reply means that the wording is not pinned, only that the command failed.
    if (b.reply != nullptr) {
      EXPECT_EQ(reply, b.reply);
    } else {
      EXPECT_THAT(reply, HasSubstr(R"("ok":false)"));
    }
  }

  // Export of the whole tree: one progress event per file.
  tallow::base::TempDir out = tallow::base::TempDir::create("testhost-export-");
  // The reader is opened and its connection confirmed before the export starts; an event sent
  // before anyone listens could otherwise be missed and the wait would come up short.
  EventReader events(host, 3);
  ASSERT_EQ(events.wait_connected(), 200);
  const std::string report =
      host.invoke("export_resources",
                  R"({"workspaceId":")" + ws + R"(","resourceIds":[],"targetDir":")" +
                      out.path().string() + R"(","conflictPolicy":"rename","emitProgress":true})");
  // An empty resourceIds list exports the whole workspace. The file whose name changes on disk is
  // not counted as renamed: that count stays 0 although b:c?.md is written as b_c_.md.
  EXPECT_THAT(report,
              HasSubstr(R"("totalFiles":3,"copied":3,"skipped":0,"renamed":0,"failed":[])"));
  const std::string stream = events.wait_events();
  // Completed already includes the file named in the event, so the first event says 1 of 3. Within
  // Docs the subfolder's file comes before a.txt, and currentPath keeps the catalogue's name, not
  // the one used on disk.
  EXPECT_THAT(
      stream,
      HasSubstr("event: export:progress\ndata: "
                R"({"phase":"copying","completed":1,"total":3,"currentPath":"Docs/Sub/b:c?.md"})"));
  EXPECT_THAT(
      stream,
      HasSubstr(R"({"phase":"copying","completed":2,"total":3,"currentPath":"Docs/a.txt"})"));
  EXPECT_THAT(stream,
              HasSubstr(R"({"phase":"copying","completed":3,"total":3,"currentPath":"top.bin"})"));
  EXPECT_EQ(tallow::testing::read_file(out.path() / "Docs" / "a.txt"), "hi");
  EXPECT_TRUE(fs::exists(out.path() / "Docs" / "Sub" / "b_c_.md"));
  // The length is given because the first byte is NUL; without it the expected string would be
  // empty.
  EXPECT_EQ(tallow::testing::read_file(out.path() / "top.bin"), std::string("\0\xff\x07", 3));

  // The recycle bin and a purge.
  EXPECT_EQ(host.invoke("soft_delete_resources",
                        R"({"workspaceId":")" + ws + R"(","resourceIds":[")" + docs + R"("]})"),
            R"({"ok":true,"value":4})");
  // The recycling above counted 4 nodes: Docs, a.txt, Sub and b:c?.md. The purge adds one per
  // recycled ancestor to each: 1 for Docs, 2 for a.txt, 2 for Sub and 3 for b:c?.md, which makes
  // 8. The file top.bin was not recycled, so the workspace deleted next still holds it.
  EXPECT_EQ(host.invoke("purge_all_deleted", R"({"workspaceId":")" + ws + R"("})"),
            R"({"ok":true,"value":8})");  // a file inside counts once more per recycled ancestor
  EXPECT_EQ(host.invoke("delete_workspace", R"({"workspaceId":")" + ws + R"("})"),
            R"({"ok":true,"value":null})");
}

// Every writer of a manifest field brings the manifest along at once: after a summary by the
// model and a placeholder one, an archival record, and a folder recycled, restored and recycled
// again, the next start's recovery pass finds no manifest to rewrite.
TEST(TesthostResourcesTest, ManifestFieldWritersLeaveTheNextStartNothingToRewrite) {
  // The data home belongs to the test and outlives both hosts, so the second one starts on what
  // the first one left.
  tallow::base::TempDir xdg = tallow::base::TempDir::create("testhost-manifests-");
  const std::string sign_in = R"({"req":{"profileKey":"user-9"}})";
  {
    // This host lives in its own block so that it is gone before the second one opens the same
    // data.
    Testhost host({.xdg_data_home = xdg.path()});
    ASSERT_THAT(host.invoke("switch_data_profile", sign_in), HasSubstr(R"("ok":true)"));
    const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
    const std::string imported = host.invoke(
        "import_resources",
        R"({"params":{"workspaceId":")" + ws +
            R"(","files":[{"fileName":"notes.txt","relativePath":"Docs/notes.txt",)"
            R"("bytes":[104,101,108,108,111]}]}})");
    const std::string docs = first_id(imported);
    // The import reply leads with the folder, so the file's id has to come from listing the
    // folder's children.
    const std::string listed = host.invoke(
        "list_resource_children", R"({"workspaceId":")" + ws + R"(","parentId":")" + docs +
                                      R"(","cursor":null,"limit":10,"searchQuery":null})");
    const std::string file = first_id(listed);
    ASSERT_FALSE(file.empty()) << listed;
    // A fragment without braces, so that each step can wrap it alone or append its own members.
    const std::string ids = R"("workspaceId":")" + ws + R"(","resourceId":")" + file + "\"";

    const std::string prepared = host.invoke("prepare_summary_input", "{" + ids + "}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(prepared, m, std::regex(R"re("contentHash":"([0-9a-f]+)")re")))
        << prepared;
    const std::string hash = m[1];
    // The order matters: the model's summary needs the hash from the prepare step, the placeholder
    // then adds a later version, and the folder ends up recycled. The llmContent and archivalJson
    // values are JSON text inside a JSON string, hence the escaped quotes.
    const std::string steps[][2] = {
        {"finalize_summary_with_llm_output",
         "{" + ids + R"(,"contentHash":")" + hash + R"(","model":"m","llmContent":)" +
             R"("{\"summary\":\"问候\",\"docType\":\"其他\",\"language\":\"en\"}"})"},
        {"summarize_file", "{" + ids + "}"},
        {"set_resource_archival_json", "{" + ids + R"(,"archivalJson":"{\"title\":\"题名\"}"})"},
        {"soft_delete_resources", R"({"workspaceId":")" + ws + R"(","resourceIds":[")" + docs + R"("]})"},
        {"restore_resources", R"({"workspaceId":")" + ws + R"(","resourceIds":[")" + docs + R"("]})"},
        {"soft_delete_resources", R"({"workspaceId":")" + ws + R"(","resourceIds":[")" + docs + R"("]})"},
    };
    for (const auto& [command, args] : steps) {
      EXPECT_THAT(host.invoke(command, args), HasSubstr(R"("ok":true)")) << command;
    }
  }
  Testhost again({.xdg_data_home = xdg.path(), .capture_stderr = true});
  ASSERT_THAT(again.invoke("switch_data_profile", sign_in), HasSubstr(R"("ok":true)"));
  // The log must have reached this text before the manifest count is looked for, since the
  // captured output is read as it stands at that moment.
  ASSERT_TRUE(again.wait_stderr(" data tables")) << again.stderr_text();
  EXPECT_THAT(again.stderr_text(), HasSubstr("; wrote 0 manifests;"));
}

}  // namespace
