/*
 * Decodes request parameters from JSON and checks the resulting structs and the exact error texts.
 * A request may be an object with named keys or an array in field order, and both must give the
 * same struct. Tables of cases go through expect_decode_cases, where a text of "ok" stands for
 * input that decodes.
 */
#include "mutations/workspace_params.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::mutations {
namespace {

using testing::expect_decode_cases;

// With just a name given, the type becomes "personal" and the other fields stay empty. An explicit
// null for an optional field counts the same as leaving it out.
TEST(CreateWorkspaceParamsTest, DefaultsAndNone) {
  const CreateWorkspaceParams only_name{"W", "personal", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::from_value<CreateWorkspaceParams>(json::parse(R"({"name":"W"})")), only_name);
  EXPECT_EQ(json::from_value<CreateWorkspaceParams>(json::parse(R"(["W"])")), only_name);
  EXPECT_EQ(json::from_text<CreateWorkspaceParams>(
                R"({"name":"W","icon":null,"description":null,"locked":null})"),
            only_name);
  // In an array the position decides the field, so the null in third place is needed to reach the
  // description and the lock mark after it.
  EXPECT_EQ(json::from_value<CreateWorkspaceParams>(json::parse(R"(["W","shared",null,"d",true])")),
            (CreateWorkspaceParams{"W", "shared", std::nullopt, "d", true}));
  // Undeclared keys are skipped whatever their values.
  EXPECT_EQ(json::from_value<CreateWorkspaceParams>(
                json::parse(R"({"name":"W","section":"shares","star":[1]})")),
            only_name);
}

TEST(WorkspaceParamsTest, DecodeErrors) {
  // The third text, where there is one, carries a position. In the first case, column 23 is the
  // last letter of null. For the array of six, the value has a known length of 6, while the text
  // reports column 32, where the sixth element begins. The type has a default but is no optional
  // field, so null is an error there.
  expect_decode_cases<CreateWorkspaceParams>({
      {R"({"name":"W","type":null})", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 23"},
      {R"({"name":"W","locked":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"shared"})", "missing field `name`", "missing field `name` at line 1 column 17"},
      {R"([])", "invalid length 0, expected struct CreateWorkspaceParams with 5 elements",
       "invalid length 0, expected struct CreateWorkspaceParams with 5 elements at line 1 column "
       "2"},
      {R"(["W","personal",null,null,null,null])",
       "invalid length 6, expected fewer elements in array",
       "trailing characters at line 1 column 32"},
      {R"([null])", "invalid type: null, expected a string"},
      {R"(7)", "invalid type: integer `7`, expected struct CreateWorkspaceParams"},
  });
  // Only the id is required, and an array may stop early once the required fields are there.
  expect_decode_cases<UpdateWorkspaceParams>({
      {R"({"workspaceId":"w"})", "ok"},
      {R"({"name":"x"})", "missing field `workspaceId`"},
      {R"([])", "invalid length 0, expected struct UpdateWorkspaceParams with 5 elements"},
      {R"(["w",null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
  });
  expect_decode_cases<CreateTemplateLibraryParams>({
      {R"({"name":"L","locked":false})", "ok"},
      {R"([])", "invalid length 0, expected struct CreateTemplateLibraryParams with 4 elements"},
      {R"(["L",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
  });
  expect_decode_cases<UpdateTemplateLibraryParams>({
      {R"(["library-1"])", "ok"},
      {R"({})", "missing field `libraryId`"},
      {R"([])", "invalid length 0, expected struct UpdateTemplateLibraryParams with 4 elements"},
  });
  // All three fields are required, so an array of two is too short. In an object the first missing
  // field in declaration order is named: with only targetLibraryId given, the error speaks of
  // templateId and does not mention templateType.
  expect_decode_cases<MoveTemplateToLibraryParams>({
      {R"({"templateId":"t","templateType":"spreadsheet","targetLibraryId":"l"})", "ok"},
      {R"(["t","data_table"])",
       "invalid length 2, expected struct MoveTemplateToLibraryParams with 3 elements",
       "invalid length 2, expected struct MoveTemplateToLibraryParams with 3 elements at line 1 "
       "column 18"},
      {R"({"templateId":"t","templateType":"data_table"})", "missing field `targetLibraryId`"},
      {R"({})", "missing field `templateId`"},
      {R"({"targetLibraryId":"l"})", "missing field `templateId`"},
      {R"([])", "invalid length 0, expected struct MoveTemplateToLibraryParams with 3 elements"},
      {R"(["t","data_table","l","x"])", "invalid length 4, expected fewer elements in array"},
  });
}

// The type stays empty here, unlike on creation where it becomes "personal"; a default would
// change the type of a workspace whose update did not mention it.
TEST(UpdateWorkspaceParamsTest, OnlyTheIdLeavesEverythingNone) {
  const auto p = json::from_value<UpdateWorkspaceParams>(json::parse(R"(["w"])"));
  EXPECT_EQ(p,
            (UpdateWorkspaceParams{"w", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tallow::mutations
