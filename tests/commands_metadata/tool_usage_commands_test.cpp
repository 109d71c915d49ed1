// The tool-call statistics commands: recording, recommendation, successful sequences, pruning.
#include <fmt/format.h>

#include "base/time.h"
#include "commands_metadata/metadata_fixture.h"

namespace tallow::commands::metadata {
namespace {

using ToolUsageTest = MetadataCommandsTest;

// Builds the arguments of tool_usage_log. Nothing is escaped: seq and tool must be plain text, and
// extra is pasted in after the success value, so it has to start with a comma, as in
// ,"durationMs":7.
std::string event(std::string_view seq, int step, std::string_view tool, bool ok,
                  std::string_view extra = "") {
  // Doubled braces are literal ones for fmt; the last four close the event and the argument
  // object.
  return fmt::format(
      R"({{"event":{{"workspaceId":"w","conversationId":"c","sequenceId":"{}","stepIndex":{},)"
      R"("toolName":"{}","success":{}{}}}}})",
      seq, step, tool, ok ? "true" : "false", extra);
}

// Inserts a call with a chosen scene and time.
std::string row(std::string_view seq, int step, std::string_view tool, int ok,
                std::string_view scene, std::string_view at, std::string_view duration = "NULL") {
  // The scene and the duration go in without quotes so that a caller can pass NULL; a scene
  // therefore brings its own, as in "'WEB'". The closing semicolon lets several rows be joined
  // with + and run as one batch.
  return fmt::format(
      "INSERT INTO tool_call_events (workspace_id, conversation_id, sequence_id, step_index, "
      "scene, tool_name, success, duration_ms, created_at) VALUES ('w', 'c', '{}', {}, {}, '{}', "
      "{}, {}, '{}');",
      seq, step, scene, tool, ok, duration, at);
}

TEST_F(ToolUsageTest, StoresEventsAsReceivedAndRefusesBadOnes) {
  EXPECT_EQ(call("tool_usage_log", event("s", 0, "fs_read", false)), "null");
  // A negative step, blanks around the tool name and an empty scene are all legal and must be
  // stored unchanged.
  EXPECT_EQ(call("tool_usage_log",
                 event("s", -1, " FS ", true, R"(,"errorKind":"timeout","scene":"","durationMs":7)")),
            "null");
  // coalesce keeps a NULL visible and apart from an empty text: the second row shows its empty
  // scene as nothing between two colons. Without it, one NULL would turn the joined row into NULL
  // and group_concat would skip it.
  EXPECT_EQ(text("SELECT group_concat(step_index || ':' || tool_name || ':' || success || ':' || "
                 "coalesce(error_kind, 'NULL') || ':' || coalesce(scene, 'NULL') || ':' || "
                 "coalesce(duration_ms, 'NULL'), '|') FROM tool_call_events"),
            "0:fs_read:0:NULL:NULL:NULL|-1: FS :1:timeout::7");
  // The requests carry no time, so both values were set on the receiving side, in RFC 3339 form
  // with a UTC offset.
  EXPECT_EQ(text("SELECT count(*) FROM tool_call_events WHERE created_at LIKE '%+00:00'"), "2");

  // An event may also arrive as a list, in which case its length is checked: this one has 10 items
  // where 11 are expected.
  const struct {
    std::string args;
    std::string error;
  } bad[] = {
      {R"({"event":{"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":1.5,)"
       R"("toolName":"t","success":true}})",
       "error: invalid args `event` for command `tool_usage_log`: invalid type: floating point "
       "`1.5`, expected i64"},
      {R"({"event":{"workspaceId":"w","conversationId":"c","sequenceId":"s","stepIndex":1,)"
       R"("success":true}})",
       "error: invalid args `event` for command `tool_usage_log`: missing field `toolName`"},
      {R"({"event":["w","c","s",1,null,null,null,"t",true,null]})",
       "error: invalid args `event` for command `tool_usage_log`: invalid length 10, expected "
       "struct ToolCallEvent with 11 elements"},
      {R"({})", "error: invalid args `event` for command `tool_usage_log`: command "
                "tool_usage_log missing required key event"},
  };
  for (const auto& c : bad) EXPECT_EQ(call("tool_usage_log", c.args), c.error) << c.args;
  // None of the refused events left a row behind.
  EXPECT_EQ(text("SELECT count(*) FROM tool_call_events"), "2");

  // A database without the table drops the report.
  exec("DROP TABLE tool_call_events");
  EXPECT_EQ(call("tool_usage_log", event("s", 0, "fs_read", true)), "null");
}

TEST_F(ToolUsageTest, RecommendsBySuccessRateThenCallsWithClampsAndFilters) {
  // alpha succeeds in 2 of 2 calls and averages (10 + 20) / 2 = 15 ms. beta succeeds in 3 of 4 and
  // has no duration at all, so its average is null. gamma succeeds in 1 of 2, and its average is 5
  // because the call without a duration is left out instead of counting as 0.
  exec(row("a", 0, "alpha", 1, "'WEB'", "2026-01-01T00:00:01+00:00", "10") +
       row("a", 1, "alpha", 1, "'WEB'", "2026-01-01T00:00:03+00:00", "20") +
       row("a", 2, "beta", 1, "'DOC'", "2026-01-01T00:00:02+00:00") +
       row("b", 0, "beta", 1, "'DOC'", "2026-01-01T00:00:04+00:00") +
       row("b", 1, "gamma", 1, "''", "2026-01-01T00:00:05+00:00", "5") +
       row("b", 2, "gamma", 0, "NULL", "2026-01-01T00:00:06+00:00") +
       row("b", 3, "beta", 0, "'DOC'", "2026-01-01T00:00:07+00:00") +
       row("b", 4, "beta", 1, "'WEB'", "2026-01-01T00:00:08+00:00"));
  // Without arguments only beta appears: the default minimum is above the 2 calls of alpha and
  // gamma and not above beta's 4.
  EXPECT_EQ(call("tool_usage_recommend", "{}"),
            R"([{"toolName":"beta","successCount":3,"totalCount":4,"successRate":0.75,)"
            R"("avgDurationMs":null,"lastCalledAt":"2026-01-01T00:00:08+00:00"}])");
  // Equal rates: more calls first; minSamples 0 and -5 count as 1.
  const std::string all =
      R"([{"toolName":"alpha","successCount":2,"totalCount":2,"successRate":1.0,)"
      R"("avgDurationMs":15.0,"lastCalledAt":"2026-01-01T00:00:03+00:00"},)"
      R"({"toolName":"beta","successCount":3,"totalCount":4,"successRate":0.75,)"
      R"("avgDurationMs":null,"lastCalledAt":"2026-01-01T00:00:08+00:00"},)"
      R"({"toolName":"gamma","successCount":1,"totalCount":2,"successRate":0.5,)"
      R"("avgDurationMs":5.0,"lastCalledAt":"2026-01-01T00:00:06+00:00"}])";
  EXPECT_EQ(call("tool_usage_recommend", R"({"minSamples":0})"), all);
  EXPECT_EQ(call("tool_usage_recommend", R"({"minSamples":-5,"limit":100})"), all);
  // Limit 0 still returns the best tool. The first 20 characters reach exactly to the end of
  // "alpha", so this checks who comes first and not where the list ends.
  EXPECT_EQ(call("tool_usage_recommend", R"({"minSamples":1,"limit":0})").substr(0, 20),
            R"([{"toolName":"alpha")");
  // A very high minimum is not cut down to anything the four calls of beta could reach.
  EXPECT_EQ(call("tool_usage_recommend", R"({"minSamples":5000})"), "[]");
  // The filter counts only matching rows: beta has one WEB call, alpha two.
  EXPECT_EQ(call("tool_usage_recommend", R"({"scene":"WEB","minSamples":2})"),
            R"([{"toolName":"alpha","successCount":2,"totalCount":2,"successRate":1.0,)"
            R"("avgDurationMs":15.0,"lastCalledAt":"2026-01-01T00:00:03+00:00"}])");
  // An empty scene matches only the empty text, never NULL.
  EXPECT_EQ(call("tool_usage_recommend", R"({"scene":"","minSamples":1})"),
            R"([{"toolName":"gamma","successCount":1,"totalCount":1,"successRate":1.0,)"
            R"("avgDurationMs":5.0,"lastCalledAt":"2026-01-01T00:00:05+00:00"}])");
  // Out-of-range numbers are adjusted, but a number of the wrong type is refused.
  EXPECT_EQ(call("tool_usage_recommend", R"({"limit":2.5})"),
            "error: invalid args `limit` for command `tool_usage_recommend`: invalid type: "
            "floating point `2.5`, expected i64");
}

TEST_F(ToolUsageTest, SequencesChosenByRecencyListedByIdWithAllTheirSteps) {
  EXPECT_EQ(call("tool_usage_sequences", "{}"), "[]");
  // z's step 1 is inserted before its step 0, so the listed order has to come from the step index.
  // a has two calls at step 0, and the earlier one is listed first. m holds the latest call of
  // all, but a failed one, so it must not be chosen under any filter here.
  exec(row("z", 1, "open", 1, "'WEB'", "2026-01-01T00:00:09+00:00", "4") +
       row("z", 0, "find", 1, "'WEB'", "2026-01-01T00:00:08+00:00") +
       row("z", 2, "fail", 0, "'DOC'", "2026-01-01T00:00:01+00:00") +
       row("a", 0, "read", 1, "'WEB'", "2026-01-01T00:00:02+00:00") +
       row("a", 0, "again", 1, "'WEB'", "2026-01-01T00:00:03+00:00") +
       row("m", 0, "bad", 0, "'WEB'", "2026-01-01T00:00:10+00:00"));
  // z has a failed call outside the WEB filter: chosen, and that step is listed.
  EXPECT_EQ(call("tool_usage_sequences", R"({"scene":"WEB"})"),
            R"([{"sequenceId":"a","steps":[{"stepIndex":0,"toolName":"read","durationMs":null},)"
            R"({"stepIndex":0,"toolName":"again","durationMs":null}]},)"
            R"({"sequenceId":"z","steps":[{"stepIndex":0,"toolName":"find","durationMs":null},)"
            R"({"stepIndex":1,"toolName":"open","durationMs":4},)"
            R"({"stepIndex":2,"toolName":"fail","durationMs":null}]}])");
  // Without a filter z failed; limit 0 counts as 1 and keeps the most recent success.
  EXPECT_EQ(call("tool_usage_sequences", R"({"limit":0})").substr(0, 18), R"([{"sequenceId":"a")");
  // The only DOC call is the failed step of z, so no sequence qualifies.
  EXPECT_EQ(call("tool_usage_sequences", R"({"scene":"DOC"})"), "[]");
}

TEST_F(ToolUsageTest, PruneDropsToolsWhoseLatestCallIsOlderThanThirtyDays) {
  // The clock's second member is 500 while at() below passes 0, so a row made by at(30) meets the
  // cut-off in whole seconds only.
  base::ManualClock clock(base::Timestamp{1'780'000'000, 500});
  // Declared after the clock so that it is destroyed first; the override then never outlives the
  // clock it was given.
  base::ScopedClockOverride fixed(clock);
  // Gives the time days_ago days before the fixed clock as text, moved by extra seconds: at(31,
  // -1) is 31 days and one second ago.
  const auto at = [](std::int64_t days_ago, std::int64_t extra = 0) {
    return base::format_rfc3339_utc({1'780'000'000 - days_ago * 86400 + extra, 0});
  };
  EXPECT_EQ(call("tool_usage_prune", "{}"), R"({"prunedTools":0,"prunedEvents":0})");
  // Age is judged per tool by its latest call. old was last called 31 days ago and goes with both
  // its rows; late goes with its single row, which makes 2 tools and 3 events. mixed was called 29
  // days ago, so even its 60-day-old row stays.
  exec(row("s", 0, "old", 1, "NULL", at(31)) + row("s", 1, "old", 0, "NULL", at(40)) +
       row("s", 2, "mixed", 1, "NULL", at(29)) + row("s", 3, "mixed", 1, "NULL", at(60)) +
       row("s", 4, "edge", 1, "NULL", at(30)) + row("s", 5, "late", 1, "NULL", at(31, -1)));
  // "edge" lies exactly at the cut-off and stays.
  EXPECT_EQ(call("tool_usage_prune", "{}"), R"({"prunedTools":2,"prunedEvents":3})");
  // The inner query sorts the distinct names before they are joined, which gives the text a fixed
  // order.
  EXPECT_EQ(text("SELECT group_concat(tool_name, ',') FROM (SELECT DISTINCT tool_name FROM "
                 "tool_call_events ORDER BY 1)"),
            "edge,mixed");
}

// The logging command drops an event when its table is missing, but a poisoned lock is reported
// even there.
TEST_F(ToolUsageTest, PoisonedLockAnswersTheBarePoisonText) {
  poison();
  // The argument texts are spelled as std::string because a braced list in a range-for needs every
  // pair to have the same type, and event() returns a std::string.
  for (const auto& [command, args] :
       {std::pair{"tool_usage_log", event("s", 0, "t", true)},
        std::pair{"tool_usage_recommend", std::string("{}")},
        std::pair{"tool_usage_sequences", std::string("{}")},
        std::pair{"tool_usage_prune", std::string("{}")}}) {
    // These commands pass the lock's text on alone, without the "db lock poisoned: " prefix that
    // the metadata commands put before it.
    EXPECT_EQ(call(command, args), "error: poisoned lock: another task failed inside") << command;
  }
}

}  // namespace
}  // namespace tallow::commands::metadata
