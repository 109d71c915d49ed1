// Every knowledge command answers through the real test host, before any profile is switched in:
// the commands on the database act on the in-memory one, those on files ask for a profile.
#include <gtest/gtest.h>

#include <string>

#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;

// One host serves every row, so the order of the table matters. The event stored by tool_usage_log
// is what tool_usage_recommend and tool_usage_sequences report: one call, one success and 12 ms
// give a rate of 1.0 and an average of 12.0. In the same way the find_similar_resources row must
// come before the first memory_recall, which returns that search as a record with hit=0.
TEST(TesthostKnowledgeTest, EveryCommandAnswersWithoutAProfile) {
  Testhost host;
  // Without a port no row could be answered, so the test ends here instead of failing once per
  // row.
  ASSERT_GT(host.port(), 0);
  // Shared by the rows whose commands need files on disk: memory_export, prepare_summary_input and
  // summarize_file.
  const std::string no_profile = R"({"ok":false,"error":"请先登录后再操作本地文件"})";
  const struct {
    std::string command;
    std::string args;
    std::string reply;
  } cases[] = {
      {"tool_usage_log",
       R"({"event":{"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":0,)"
       R"("toolName":"fs_read","success":true,"durationMs":12}})",
       R"({"ok":true,"value":null})"},
      {"tool_usage_recommend", R"({"minSamples":1})",
       R"({"ok":true,"value":[{"toolName":"fs_read","successCount":1,"totalCount":1,)"
       R"("successRate":1.0,"avgDurationMs":12.0,"lastCalledAt":)"},
      {"tool_usage_sequences", "{}",
       R"({"ok":true,"value":[{"sequenceId":"s","steps":[{"stepIndex":0,"toolName":"fs_read",)"
       R"("durationMs":12}]}]})"},
      {"tool_usage_prune", "{}", R"({"ok":true,"value":{"prunedTools":0,"prunedEvents":0}})"},
      {"log_editor_command", R"({"params":{"workspaceId":"w","commandName":"toggleBold"}})",
       R"({"ok":true,"value":null})"},
      {"find_similar_resources", R"({"request":{"workspaceId":"w"}})",
       R"({"ok":true,"value":{"hits":[],"total":0}})"},
      {"memory_recall", R"({"request":{"workspaceId":"w"}})",
       R"({"ok":true,"value":[{"id":1,"workspaceId":"w","resourceId":null,)"
       R"("operationKind":"find_similar","payloadSummary":"doc_type=None parties=[] hit=0",)"},
      {"memory_recall", R"({"request":{"workspaceId":"w","operationKind":"Filter"}})",
       R"({"ok":false,"error":"unknown operation_kind: Filter"})"},
      {"memory_forget", R"({"request":{"workspaceId":"w"}})",
       R"({"ok":false,"error":"memory_forget: 至少传 resource_id 或 confirm_full_workspace=true 之一"})"},
      {"memory_forget", R"({"request":{"workspaceId":"w","resourceId":"r"}})",
       R"({"ok":true,"value":{"deleted":0}})"},
      {"memory_export", R"({"request":{"workspaceId":"w"}})", no_profile},
      {"get_resource_metadata", R"({"workspaceId":"w","resourceId":"r"})",
       R"({"ok":true,"value":null})"},
      {"get_file_summary", R"({"resourceId":"r"})", R"({"ok":true,"value":null})"},
      {"fail_summary_job", R"({"jobId":"j","error":"model down"})", R"({"ok":true,"value":null})"},
      {"prepare_summary_input", R"({"workspaceId":"w","resourceId":"r"})", no_profile},
      {"summarize_file", R"({"workspaceId":"w","resourceId":"r"})", no_profile},
      {"finalize_summary_with_llm_output",
       R"({"workspaceId":"w","resourceId":"r","contentHash":"h","model":"m","llmContent":" "})",
       R"({"ok":false,"error":"finalize_summary_with_llm_output: LLM 返回空 content,拒绝入库"})"},
      {"finalize_summary_with_llm_output",
       R"({"workspaceId":"w","resourceId":"r","contentHash":"h","model":"m","llmContent":"s"})",
       R"({"ok":false,"error":"finalize_summary_with_llm_output: put_file_summary failed: )"
       R"(resource not found: r"})"},
  };
  // Some commands appear twice with different arguments, so a failure prints both the command and
  // its arguments.
  for (const auto& c : cases) {
    // The reply is cut to the length of the expected text. A shorter reply stays whole and still
    // fails, but whatever follows the expected text goes unchecked, so a row must spell out its
    // closing braces to pin the full reply.
    const std::string reply = host.invoke(c.command, c.args);
    // A reply that carries a time is compared up to it.
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << c.command << " " << c.args;
  }
  // Stopping comes after the last row, and the zero result shows that no command left the host
  // unable to end normally.
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
