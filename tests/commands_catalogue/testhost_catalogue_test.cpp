// Every catalogue command through the test host's HTTP bridge, as the interface reaches them,
// with the bad input the interface or a user can send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The order matters: the first calls need a host without a profile, and the rest use the workspace
// and document that the switch brings.
TEST(TesthostCatalogueTest, EveryCommandAnswersAndBadInputGetsItsRefusal) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  // Before a profile is active the in-memory database answers.
  EXPECT_EQ(host.invoke("list_workspaces"), R"({"ok":true,"value":[]})");
  EXPECT_EQ(host.invoke("list_template_libraries"), R"({"ok":true,"value":[]})");

  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string workspaces = host.invoke("list_workspaces");
  std::smatch m;
  // The ids are read from the reply because they are not known beforehand. The matches in m point
  // into workspaces, which therefore has to be a named string that outlives them.
  ASSERT_TRUE(std::regex_search(workspaces, m, std::regex(R"re("id":"(workspace-[^"]+)")re")));
  const std::string ws = m[1];
  ASSERT_TRUE(std::regex_search(workspaces, m, std::regex(R"re("children":\[\{"id":"([^"]+)")re")));
  // Copied like ws above, since the next search overwrites m. This is the first child listed in a
  // workspace.
  const std::string doc = m[1];
  EXPECT_THAT(host.invoke("list_template_libraries"), HasSubstr(R"("name":"模板库")"));

  // A member without braces, so that each call can join it with its own arguments.
  const std::string w = R"("workspaceId":")" + ws + R"(")";
  // Checks only that the reply is a success and names the command and arguments if it is not; the
  // values are not compared.
  auto ok = [&](const std::string& command, const std::string& args) {
    const std::string reply = host.invoke(command, args);
    EXPECT_THAT(reply, StartsWith(R"({"ok":true)")) << command << " " << args;
    return reply;
  };
  // Every command of the catalogue answers.
  ok("get_resource_node", "{" + w + R"(,"resourceId":")" + doc + R"("})");
  ok("list_deleted_resources", "{" + w + "}");
  ok("list_placement_corrections", "{" + w + R"(,"limit":10})");
  ok("list_recognition_results", "{" + w + "}");
  ok("query_folder_overview", "{" + w + R"(,"folderPath":"/"})");
  ok("aggregate_resource_stats",
     "{" + w + R"(,"groupBy":"extension","filter":{"extension":".MD"}})");
  ok("etl_list_templates", "{" + w + "}");
  ok("etl_list_templates_by_library", R"({"libraryId":"x"})");
  ok("etl_list_templates_by_type", "{" + w + R"(,"templateType":"data_table"})");
  ok("etl_list_all_templates_by_type", R"({"templateType":"file_template"})");
  ok("etl_get_template_by_id", R"({"templateId":"x"})");
  ok("etl_get_template_by_name", "{" + w + R"(,"name":"x"})");
  ok("etl_list_extractions_by_resource", R"({"resourceId":"x"})");
  // A negative limit is accepted, not refused.
  ok("etl_list_extractions_by_template", R"({"templateId":"x","limit":-1})");
  ok("etl_count_extractions_by_template", R"({"templateId":"x"})");
  ok("filter_resources_command", R"({"request":{)" + w + R"(,"template":"by_recent"}})");

  // Unknown workspaces are empty, not errors.
  EXPECT_EQ(host.invoke("list_resource_children", R"({"workspaceId":"nope"})"),
            R"({"ok":true,"value":{"items":[],"nextCursor":null,"total":0}})");
  EXPECT_EQ(host.invoke("query_folder_overview", R"({"workspaceId":"nope","folderPath":"a"})"),
            R"({"ok":true,"value":{"children":[],"childrenTotal":0,"truncated":false}})");
  // Bad cursors read as the first page; a limit beyond 64 bits is an argument error.
  for (const char* cursor : {"abc", "+5", "-10", "9223372036854775808"}) {
    // 9223372036854775808 is one past the largest signed 64-bit value, so it is no more usable as
    // a cursor than "abc". The total stays at the one root entry for each of them.
    EXPECT_THAT(
        host.invoke("list_resource_children", "{" + w + R"(,"cursor":")" + cursor + R"("})"),
        HasSubstr(R"("total":1)"))
        << cursor;
  }
  // Here the number stands in the JSON itself and not in a string as the cursor does, so it is
  // refused while the arguments are read.
  EXPECT_THAT(host.invoke("list_resource_children", "{" + w + R"(,"limit":99999999999999999999})"),
              HasSubstr(R"("ok":false,"error":"invalid args `limit`)"));
  // Searches holding FTS5 syntax are searches, never SQL errors.
  for (const char* q : {"report.pdf", "ABC-123", "NOT", "\\\"", "欢迎\\\"使用"}) {
    // NOT is an FTS5 operator, and a dot or hyphen cannot stand in a bare FTS5 word. The C++
    // literal "\\\"" puts \" into the JSON, which the command receives as a single unpaired quote.
    EXPECT_THAT(host.invoke("search_resource_nodes", "{" + w + R"(,"query":")" + q + R"("})"),
                StartsWith(R"({"ok":true)"))
        << q;
  }
  // The whole title finds exactly one entry, with the full score and no further page.
  EXPECT_THAT(host.invoke("search_resource_nodes", "{" + w + R"(,"query":"欢迎使用"})"),
              HasSubstr(R"("score":1.0}],"nextCursor":null,"total":1)"));
  // As an SQL LIKE wildcard, % would match the one entry listed above. A total of 0 shows that it
  // is searched for literally.
  EXPECT_THAT(host.invoke("list_resource_children", "{" + w + R"(,"searchQuery":"%"})"),
              HasSubstr(R"("total":0)"));
  // The full-text filter is a second way to the search and has to cope with operators as well.
  EXPECT_THAT(host.invoke("filter_resources_command",
                          R"({"request":{)" + w + R"(,"template":"full_text","query":"NOT"}})"),
              StartsWith(R"({"ok":true)"));
}

}  // namespace
