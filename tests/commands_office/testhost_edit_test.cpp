// Find-and-replace and formatting through the test host against the fake office tool: refusals on
// their face before any file work, the batch sent, each row of the outcome table, and the
// document put back from its backup when nothing took effect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "json/codec.h"
#include "support/fake_office_tool.h"
#include "support/temp_files.h"
#include "commands_office/office_testhost.h"
#include "support/testhost_client.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;
using testing::FakeOfficeTool;
using testing::first;
using testing::js;
using testing::Testhost;
using ::testing::HasSubstr;

// The reply with its backup path (which holds the time) put as "B".
std::string masked(std::string reply) {
  // Blanks only the path's value, so a reply without a backupPath still differs from one that has
  // it.
  return std::regex_replace(reply, std::regex(R"re("backupPath":"[^"]*")re"), R"("backupPath":"B")");
}

// A signed-in host with one workspace and a scripted office tool. The member order matters: the
// tool is constructed before the host, so it is in place when the host starts, and it is destroyed
// after it.
struct Documents {
  FakeOfficeTool tool;
  Testhost host;
  std::string ws;

  explicit Documents(FakeOfficeTool::Presence presence = FakeOfficeTool::Presence::Installed)
      : tool(presence) {
    // Signing in has to come first, since the office commands refuse file work without a profile.
    EXPECT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    // Takes the first "id" in the reply as the workspace's; every helper below puts it into its
    // requests.
    ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  }
  // The three bytes spell "old", the content the tests look for after a restore.
  std::string import(const std::string& name) {
    return first(host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                                     R"(","files":[{"fileName":)" + js(name) +
                                                     R"(,"bytes":[111,108,100]}]}})"),
                 "id");
  }
  // The extra members are pasted in after the ids, so they must start with a comma. This command
  // takes its arguments at the top level, whereas format() wraps them in "params".
  std::string edit(const std::string& id, const std::string& more) {
    return host.invoke("edit_office_document", R"({"workspaceId":")" + ws + R"(","resourceId":")" +
                                                   id + R"(")" + more + "}");
  }
  std::string format(const std::string& id, const std::string& more) {
    return host.invoke("format_office_document", R"({"params":{"workspaceId":")" + ws +
                                                     R"(","resourceId":")" + id + R"(")" + more +
                                                     "}}");
  }
  // Returns the path of the resource's stored file, so that a test can read what is really on
  // disk.
  std::string stored(const std::string& id) {
    return first(host.invoke("resolve_blob_path",
                             R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + R"("})"),
                 "value");
  }
  // The two arguments differ in kind: query_stdout is plain output text and is encoded here, while
  // batch_reply is already a JSON object. A stdout inside batch_reply therefore needs its own
  // escaping.
  void plan(const std::string& query_stdout, const std::string& batch_reply) {
    tool.plan(R"({"replies":{"query":{"stdout":)" + js(query_stdout) + R"(},"batch":)" +
              batch_reply + "}}");
  }
  // Decodes the request of the newest recorded call that has one, or gives "(none)". It walks back
  // from the end because later calls, such as the close, needn't carry a request.
  std::string last_request() {
    for (auto calls = tool.calls(); !calls.empty(); calls.pop_back()) {
      std::smatch m;
      // The pattern steps over escaped characters, so the match ends at the request's real closing
      // quote and not at a \" inside it. The captured text is then put back in quotes and read as
      // a JSON string.
      if (std::regex_search(calls.back(), m, std::regex(R"re("request": "((?:[^"\\]|\\.)*)")re"))) {
        return json::from_text<std::string>("\"" + m[1].str() + "\"");
      }
    }
    return "(none)";
  }
};

// With no tool and no profile, each reply shows which check comes first. Refusals over the
// arguments are successful calls whose value says "ok":false; only the missing sign-in is an error
// of the call itself.
TEST(TesthostEditTest, RefusalsOnTheirFaceComeFirst) {
  FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
  Testhost host;  // nobody signed in: these answer before any profile work
  const std::string ids = R"("workspaceId":"w","resourceId":"r")";
  // The operation is compared exactly, including case, and is echoed as received.
  EXPECT_EQ(host.invoke("edit_office_document", "{" + ids + R"(,"operation":"Find_Replace"})"),
            R"({"ok":true,"value":{"ok":false,"operation":"Find_Replace","changedCount":0,)"
            R"("attemptedCount":0,"restored":false,"results":[],"reason":"unsupported_operation",)"
            R"("detail":"仅支持 operation='find_replace'"}})");
  // A null findText is refused just like an empty one.
  EXPECT_THAT(host.invoke("edit_office_document",
                          "{" + ids + R"(,"operation":"find_replace","findText":null})"),
              HasSubstr(R"("reason":"invalid_find","detail":"findText 不能为空"})"));
  EXPECT_THAT(host.invoke("format_office_document", R"({"params":{)" + ids + R"(,"findText":""}})"),
              HasSubstr(R"("operation":"set_format",)"));
  EXPECT_THAT(host.invoke("format_office_document", R"({"params":{)" + ids + R"(,"findText":""}})"),
              HasSubstr(R"("reason":"invalid_find")"));
  // An empty fontColor doesn't count as a format when it stands alone.
  EXPECT_THAT(host.invoke("format_office_document",
                          R"({"params":{)" + ids + R"(,"findText":"x","fontColor":""}})"),
              HasSubstr(R"x("reason":"invalid_format","detail":"至少传 1 个格式参数(fontSize / fontColor / textAlign / lineHeight)"})x"));
  // With valid arguments the sign-in check is the next to answer, ahead of any look at the tool.
  EXPECT_EQ(host.invoke("edit_office_document",
                        "{" + ids + R"(,"operation":"find_replace","findText":"x"})"),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
}

TEST(TesthostEditTest, ExtensionAndToolAreCheckedBeforeTheBackup) {
  Documents d(FakeOfficeTool::Presence::Absent);
  // The tool is absent here too, so this answer shows that the extension is checked before the
  // tool.
  const std::string txt = d.import("Notes.txt");
  EXPECT_THAT(d.edit(txt, R"(,"operation":"find_replace","findText":"x")"),
              HasSubstr(R"("reason":"unsupported_extension","detail":"仅支持 .docx / .xlsx / .pptx ;文件 Notes.txt 不在范围内"})"));
  // The upper-case extension passes the check, and the request gets as far as the missing tool.
  const std::string doc = d.import("Report.DOCX");
  EXPECT_THAT(d.edit(doc, R"(,"operation":"find_replace","findText":"x")"),
              HasSubstr(R"("reason":"unavailable",)"));
  // The empty list shows that the refusal came before a backup was written.
  EXPECT_EQ(d.host.invoke("recovery_list_backups",
                          R"({"workspaceId":")" + d.ws + R"(","resourceId":")" + doc + R"("})"),
            R"({"ok":true,"value":{"originalFileName":"Report.DOCX","backups":[]}})");
}

TEST(TesthostEditTest, ReplaceSendsOneBatchAndReportsEachOutcome) {
  Documents d;
  const std::string doc = d.import("Report.docx");
  // Two of the three paragraphs contain "total"; the middle one must not appear in the batch.
  const std::string hits =
      R"({"data":{"results":[{"path":"/p[1]","text":"Total TOTAL total"},)"
      R"({"path":"/p[2]","text":"other"},{"path":"/p[3]","text":"totals"}]}})";
  // One success is enough for an overall ok: changedCount counts the successful results,
  // attemptedCount the commands sent, and nothing is restored.
  d.plan(hits, R"({"stdout":"{\"success\":true,\"data\":{\"results\":[{\"success\":true,\"output\":\"ok\"},{\"success\":false,\"error\":\"locked\"}]}}"})");
  EXPECT_EQ(masked(d.edit(doc, R"(,"operation":"find_replace","findText":"total","replaceText":"Sum")")),
            R"({"ok":true,"value":{"ok":true,"operation":"find_replace","changedCount":1,)"
            R"("attemptedCount":2,"backupPath":"B","restored":false,"results":[{"success":true,)"
            R"("output":"ok"},{"success":false,"error":"locked"}]}})");
  // Matching ignores case by default and works inside words: "Total TOTAL total" becomes "Sum Sum
  // Sum" and "totals" becomes "Sums". Each command carries the paragraph's whole new text, under
  // both "text" and "value".
  EXPECT_EQ(d.last_request(),
            R"([{"command":"set","path":"/p[1]","props":{"text":"Sum Sum Sum","value":"Sum Sum Sum"}},)"
            R"({"command":"set","path":"/p[3]","props":{"text":"Sums","value":"Sums"}}])");

  // Nothing took effect: the tool's changes are undone from the backup.
  d.plan(hits, R"({"document":"broken","stdout":"{\"success\":true,\"data\":{\"results\":[]}}"})");
  // Two commands were sent and no result came back, so none counts as a success and the edit is
  // treated as failed.
  EXPECT_EQ(masked(d.edit(doc, R"(,"operation":"find_replace","findText":"total")")),
            R"({"ok":true,"value":{"ok":false,"operation":"find_replace","changedCount":0,)"
            R"("attemptedCount":2,"backupPath":"B","restored":true,"results":[],)"
            R"("reason":"all_failed","detail":"batch 所有命令均失败,已从备份恢复"}})");
  // The planned reply had replaced the document with "broken", so reading "old" proves that the
  // file itself was put back.
  EXPECT_EQ(testing::read_file(d.stored(doc)), "old");

  // With unreadable batch output there is no telling what was changed, so the backup is restored
  // here as well.
  d.plan(hits, R"({"document":"broken","stdout":"garbage"})");
  EXPECT_THAT(masked(d.edit(doc, R"(,"operation":"find_replace","findText":"total")")),
              HasSubstr(R"("restored":true,"results":[],"reason":"json_parse_error","detail":"batch json: )"));
  EXPECT_EQ(testing::read_file(d.stored(doc)), "old");

  // Planned directly because plan() can only script a query that prints output. The query fails
  // after the backup was taken but before any batch, so the reply names a backup and restores
  // nothing.
  d.tool.plan(R"({"replies":{"query":{"exit":3,"stderr":"busy"}}})");
  EXPECT_THAT(masked(d.edit(doc, R"(,"operation":"find_replace","findText":"total")")),
              HasSubstr(R"("backupPath":"B","restored":false,"results":[],"reason":"nonzero_exit","detail":"query selector=paragraph exit=3 stderr=busy"})"));

  // The same text under a case-sensitive request builds no command; a backup was still taken.
  d.plan(hits, "{}");
  // Only the first paragraph contains "Total" in this exact case, and replacing it with itself
  // gives the same text. With no command left to send, the edit still counts as ok, with the
  // reason no_match.
  EXPECT_EQ(masked(d.edit(doc, R"(,"operation":"find_replace","findText":"Total","replaceText":"Total","caseSensitive":true)")),
            R"({"ok":true,"value":{"ok":true,"operation":"find_replace","changedCount":0,)"
            R"("attemptedCount":0,"backupPath":"B","restored":false,"results":[],"reason":"no_match"}})");
  const std::string listing = d.host.invoke(
      "recovery_list_backups", R"({"workspaceId":")" + d.ws + R"(","resourceId":")" + doc + R"("})");
  EXPECT_THAT(listing, HasSubstr(R"("fileName":"Report.bak-)"));
}

TEST(TesthostEditTest, FormatSendsTheSamePropertiesForEveryMatch) {
  Documents d;
  const std::string book = d.import("Sheet.XLSX");
  // The query's output has another shape here: the results are at the top level, without "data",
  // and the second cell gives its text as "value". Both forms have to be understood.
  d.plan(R"({"results":[{"path":"/S/A1","text":"Total"},{"path":"/S/A2","value":"total 2"},{"path":"/S/A3","text":"x"}]})",
         R"({"stdout":"{\"success\":true,\"data\":{\"results\":[{\"success\":true},{\"success\":true}]}}"})");
  // The empty fontColor is passed on this time, because other properties make the request valid.
  EXPECT_THAT(d.format(book, R"(,"findText":"total","fontSize":1.2,"fontColor":"","textAlign":"center")"),
              HasSubstr(R"("ok":true,"operation":"set_format","changedCount":2,"attemptedCount":2,)"));
  // The size goes through single precision, so 1.2 is sent as 1.2000000476837158. The one
  // textAlign becomes two properties, alignment and horizontalAlignment.
  const std::string props =
      R"({"alignment":"center","fontColor":"","fontSize":1.2000000476837158,"horizontalAlignment":"center"})";
  EXPECT_EQ(d.last_request(), R"([{"command":"set","path":"/S/A1","props":)" + props +
                                  R"(},{"command":"set","path":"/S/A2","props":)" + props + "}]");
  d.plan(R"({"results":[]})", "{}");
  EXPECT_THAT(d.format(book, R"(,"findText":"nowhere","lineHeight":1.5)"),
              HasSubstr(R"("reason":"no_match","detail":"findText \"nowhere\" 未命中文档中任何段落 / 单元格"})"));
  // The document is closed in the tool even when nothing matched.
  EXPECT_THAT(d.tool.calls().back(), HasSubstr(R"(["close", )"));
}

}  // namespace
}  // namespace tallow
