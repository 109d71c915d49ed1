/*
 * Checks how the parameters of a logged editor command are read from JSON, either as an object
 * with camelCase keys or as an array in field order. Accepted input is compared with whole structs
 * and refused input by its exact error text, and a final step writes structs out and reads them
 * back.
 */
#include "mutations/editor_records.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::mutations {
namespace {

TEST(LogEditorCommandParamsTest, Decoding) {
  // With only the workspace and the command given, `invokedBy` becomes "ai" and `succeeded`
  // becomes true.
  const LogEditorCommandParams defaults{"w", std::nullopt, "toggleBold", std::nullopt, "ai", true};
  EXPECT_EQ(json::from_value<LogEditorCommandParams>(
                json::parse(R"({"workspaceId":"w","commandName":"toggleBold"})")),
            defaults);
  EXPECT_EQ(json::from_value<LogEditorCommandParams>(json::parse(R"(["w",null,"toggleBold"])")),
            defaults);
  EXPECT_EQ(
      json::from_value<LogEditorCommandParams>(json::parse(R"(["w","r","c","{}","bot",false])")),
      (LogEditorCommandParams{"w", "r", "c", "{}", "bot", false}));
  // Leaving a field out is not the same as sending null: the two fields with defaults refuse null.
  // An array with one element too many is refused even if that element is null.
  testing::expect_decode_cases<LogEditorCommandParams>({
      {R"({"workspaceId":"w","commandName":"c","invokedBy":null})",
       "invalid type: null, expected a string"},
      {R"({"workspaceId":"w","commandName":"c","succeeded":null})",
       "invalid type: null, expected a boolean"},
      {R"({"workspaceId":"w","commandName":"c","succeeded":"false"})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({})", "missing field `workspaceId`"},
      {R"({"commandName":"c"})", "missing field `workspaceId`"},
      {R"({"workspaceId":"w"})", "missing field `commandName`"},
      {R"([])", "invalid length 0, expected struct LogEditorCommandParams with 6 elements"},
      // The second element may be left off too, so the count names the missing `commandName`.
      {R"(["w"])", "invalid length 2, expected struct LogEditorCommandParams with 6 elements",
       "invalid length 2, expected struct LogEditorCommandParams with 6 elements at line 1 column "
       "5"},
      {R"(["w",null])", "invalid length 2, expected struct LogEditorCommandParams with 6 elements"},
      {R"(["w",null,"c",null,"ai",true,null])",
       "invalid length 7, expected fewer elements in array"},
  });
  // The empty struct covers values no decoded input above produces, such as empty required
  // strings.
  testing::expect_round_trips(
      std::vector<LogEditorCommandParams>{{"w", "r", "c", "p", "sop", false}, defaults, {}});
}

}  // namespace
}  // namespace tallow::mutations
