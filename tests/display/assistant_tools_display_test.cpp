// The assistant's file tools in the real window: one message whose run writes two files, reads one
// back and deletes the other after the approval card is clicked with the pointer; the fake model
// server scripts the calls, and what each tool answered, the catalogue and the disk are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "display/display_window.h"
#include "display/fake_model.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"

namespace tallow::desktop {
namespace {

using display::by_test_id;
using display::Window;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// JavaScript: the names of the workspace folder `parent` (null for its root) as the core lists
// them, sorted.
std::string names_in(const std::string& parent) {
  return "(async () => { const ipc = window.__TALLOW_IPC__; const [ws] = await ipc.invoke('list_workspaces');"
         " const page = await ipc.invoke('list_resource_children', { workspaceId: ws.id, parentId: " +
         parent +
         ", cursor: null, limit: 500, searchQuery: null });"
         " return page.items.map((n) => n.name).sort(); })()";
}

TEST(AssistantOnDisplay, ARunWritesReadsAndDeletesAfterTheApprovalIsClicked) {
  display::FakeModel model;
  const std::string weekly = "# Weekly\nImport done.\n修好了导出。";
  model.reply(display::tool_call_reply(
      "w1", "fs_write", R"({"path":"报告/周报","content":)" + display::js_string(weekly) + "}"));
  model.reply(display::tool_call_reply("w2", "fs_write",
                                       R"({"path":"草稿.txt","content":"to be deleted"})"));
  model.reply(display::tool_call_reply("r1", "fs_read", R"({"path":"报告/周报.md"})"));
  model.reply(display::tool_call_reply("d1", "fs_delete", R"({"paths":["草稿.txt"]})"));
  model.reply(display::text_reply({"All three tools ran"}));
  Window w;
  std::string card, answer, root, folder, deleted;
  ASSERT_EQ(w.run([&](Window& w) {
    display::set_up_chat_model(w, model.base_url(), "sk-display-tools");
    if (::testing::Test::HasFatalFailure()) return;
    display::send_message(w, "Write the weekly report");
    // The run stops at the deletion and asks; the card names the tool.
    card = w.until(by_test_id("approval-card") + "?.textContent").value_or("<no card>");
    const auto allow = w.centre(display::with_text("[data-testid=approval-card] button", "✓ 允许执行"));
    ASSERT_TRUE(allow.has_value()) << "no approval button";
    w.click(*allow);
    answer = w.until(display::answer_with("All three tools ran")).value_or("<no answer>");
    root = w.eval(names_in("null")).value_or("");
    folder = w.eval("(async () => { const ipc = window.__TALLOW_IPC__; const [ws] = await ipc.invoke('list_workspaces');"
                    " const top = (await ipc.invoke('list_resource_children', { workspaceId: ws.id, parentId: null,"
                    " cursor: null, limit: 500, searchQuery: null })).items.find((n) => n.name === '报告');"
                    " const inside = (await ipc.invoke('list_resource_children', { workspaceId: ws.id, parentId: top.id,"
                    " cursor: null, limit: 500, searchQuery: null })).items;"
                    " const file = inside.find((n) => n.name === '周报.md');"
                    " return [inside.map((n) => n.name), await ipc.invoke('get_resource_blob_path',"
                    " { workspaceId: ws.id, resourceId: file.id })]; })()")
                 .value_or("<no folder>");
    deleted = w.eval("(async () => { const ipc = window.__TALLOW_IPC__; const [ws] = await ipc.invoke('list_workspaces');"
                     " return (await ipc.invoke('list_deleted_resources', { workspaceId: ws.id })).map((n) => n.name); })()")
                  .value_or("<no bin>");
  }),
            0);
  EXPECT_NE(card.find("fs_delete"), std::string::npos) << card;
  EXPECT_EQ(answer, R"("All three tools ran")");

  // What each tool answered the model.
  const std::string write_answer = model.tool_message("w1"), read_answer = model.tool_message("r1");
  ASSERT_FALSE(write_answer.empty() || read_answer.empty()) << "the model heard no tool answers";
  const json::Value wrote = json::parse(write_answer);
  EXPECT_TRUE(wrote.find("ok")->as_bool()) << write_answer;
  EXPECT_EQ(wrote.find("data")->find("path")->as_string(), "报告/周报.md") << write_answer;
  const json::Value read = json::parse(read_answer);
  ASSERT_TRUE(read.find("ok")->as_bool()) << read_answer;
  EXPECT_EQ(read.find("data")->find("content")->as_string(), "1|# Weekly\n2|Import done.\n3|修好了导出。");
  EXPECT_EQ(model.tool_message("d1"),
            R"({"ok":true,"data":{"deleted":[{"path":"草稿.txt","kind":"file"}],"failed":[],"total":1}})");

  // The catalogue and the disk afterwards: the report written, the draft in the recycle bin.
  EXPECT_EQ(root, R"(["报告","欢迎使用.md"])");
  EXPECT_EQ(deleted, R"(["草稿.txt"])");
  const json::Value f = json::parse(folder);
  ASSERT_TRUE(f.is_array()) << folder;
  EXPECT_EQ(json::write(f.as_array()[0]), R"(["周报.md"])");
  const std::filesystem::path blob(std::string(f.as_array()[1].as_string()));
  EXPECT_EQ(read_file(blob), weekly) << blob;
}

}  // namespace
}  // namespace tallow::desktop
