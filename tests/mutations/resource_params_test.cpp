/*
 * Pins how the JSON requests of the resource commands decode into records, from an object or from
 * a positional array, down to the exact error text. Most tests hand a table to
 * expect_decode_cases, where a row holds the JSON, then "ok" or the expected message, and in some
 * rows the same message with its line and column. Single decodes check the resulting members where
 * the message alone would not show them. The last test goes the other way and reads records back
 * from their written form.
 */
#include "mutations/resource_params.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::mutations {
namespace {

using testing::expect_decode_cases;

TEST(CreateResourceParamsTest, ObjectAndArrayForms) {
  // Members stand in the order the array form uses, so reordering them changes which JSON arrays
  // are accepted.
  const CreateResourceParams expected{"w",    std::nullopt, "a.txt",
                                      "file", std::nullopt, std::nullopt};
  // The object leaves out `parentId`, `icon` and `mimeType`; a missing optional key equals
  // std::nullopt.
  EXPECT_EQ(json::from_value<CreateResourceParams>(
                json::parse(R"({"workspaceId":"w","name":"a.txt","type":"file"})")),
            expected);
  // The null holds the place of the parent, since an array has no keys. The last two optional
  // members may be left off the end.
  EXPECT_EQ(json::from_value<CreateResourceParams>(json::parse(R"(["w",null,"a.txt","file"])")),
            expected);
  // Decodes straight from text, and shows that an explicit null gives the same record as a missing
  // key.
  EXPECT_EQ(
      json::from_text<CreateResourceParams>(
          R"({"workspaceId":"w","parentId":null,"name":"a.txt","type":"file","icon":null,"mimeType":null})"),
      expected);
  // Any kind text decodes; the command refuses it.
  EXPECT_EQ(json::from_value<CreateResourceParams>(json::parse(R"(["w",null,"x","symlink"])")).type,
            "symlink");
}

TEST(CreateResourceParamsTest, DecodeErrors) {
  // The unknown key `kind` is passed over, so the missing `type` shows up at the closing brace,
  // column 44. Missing fields are reported in member order: with `type` alone, `workspaceId` is
  // named before `name`. For a short array the length in the message is the index of the first
  // required element not found, for a long one the full count, here 7.
  expect_decode_cases<CreateResourceParams>({
      {R"({"workspaceId":"w","name":"a","kind":"file"})", "missing field `type`",
       "missing field `type` at line 1 column 44"},
      {R"({"workspaceId":"w","name":null,"type":"file"})", "invalid type: null, expected a string"},
      {R"({})", "missing field `workspaceId`"},
      {R"({"type":"file"})", "missing field `workspaceId`"},
      // A missing `parentId` is none and decoding goes on to `name`.
      {R"(["w"])", "invalid length 2, expected struct CreateResourceParams with 6 elements",
       "invalid length 2, expected struct CreateResourceParams with 6 elements at line 1 column 5"},
      {R"(["w",null,"a"])",
       "invalid length 3, expected struct CreateResourceParams with 6 elements"},
      {R"([])", "invalid length 0, expected struct CreateResourceParams with 6 elements"},
      {R"(["w",null,"a","file",null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"workspaceId":"w","name":"a","type":"file","icon":5})",
       "invalid type: integer `5`, expected a string"},
  });
}

TEST(UpdateResourceParamsTest, TagsAndNone) {
  // A tag list has to be an array of strings: one comma-separated string is not split, and a null
  // inside the list is an error although null for the whole list is accepted.
  expect_decode_cases<UpdateResourceParams>({
      {R"({"workspaceId":"w","resourceId":"r","tags":"a,b"})",
       "invalid type: string \"a,b\", expected a sequence"},
      {R"({"workspaceId":"w","resourceId":"r","tags":["a",null]})",
       "invalid type: null, expected a string"},
      {R"({"workspaceId":"w","resourceId":"r","tags":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"(["w"])", "invalid length 1, expected struct UpdateResourceParams with 6 elements"},
      {R"([])", "invalid length 0, expected struct UpdateResourceParams with 6 elements"},
      {R"({"resourceId":"r"})", "missing field `workspaceId`"},
      {R"({})", "missing field `workspaceId`"},
  });
  // An empty list and an empty string stay distinct from members that were not sent, which decode
  // to std::nullopt.
  const auto cleared = json::from_value<UpdateResourceParams>(
      json::parse(R"({"workspaceId":"w","resourceId":"r","tags":[],"description":""})"));
  EXPECT_EQ(cleared.tags, std::vector<std::string>{});
  EXPECT_EQ(cleared.description, "");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(
      json::from_value<UpdateResourceParams>(json::parse(R"(["w","r"])")),
      (UpdateResourceParams{"w", "r", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(json::from_value<UpdateResourceParams>(
                json::parse(R"({"workspaceId":"w","resourceId":"r","tags":null})"))
                .tags,
            std::nullopt);
}

TEST(MoveAndCopyParamsTest, ArrayForms) {
  // The resource id comes first here, whereas the create and update arrays start with the
  // workspace id.
  expect_decode_cases<MoveResourceParams>({
      {R"(["r","w"])", "ok"},
      {R"(["r","w",null])", "ok"},
      {R"(["r"])", "invalid length 1, expected struct MoveResourceParams with 3 elements"},
      {R"([])", "invalid length 0, expected struct MoveResourceParams with 3 elements"},
      {R"({})", "missing field `resourceId`"},
      {R"(["r","w",null,null])", "invalid length 4, expected fewer elements in array"},
  });
  expect_decode_cases<DeepCopyResourceParams>({
      {R"(["r","w"])", "ok"},
      {R"(["r","w","f"])", "ok"},
      {R"(["r"])", "invalid length 1, expected struct DeepCopyResourceParams with 4 elements"},
      {R"({"targetWorkspaceId":"w"})", "missing field `resourceId`"},
  });
  // Decoding does not trim: a blank name arrives as its three spaces, not as none.
  EXPECT_EQ(json::from_value<DeepCopyResourceParams>(
                json::parse(R"({"resourceId":"r","targetWorkspaceId":"w","targetName":"   "})"))
                .target_name,
            "   ");
}

TEST(ImportFileTest, BytesAndSize) {
  // Each byte must be a whole number from 0 to 255: 256 and -1 are bad values, 1.5 and "1" bad
  // types. `size` is a signed 64-bit number, so -5 passes, one above the maximum fails, and 1.0
  // fails despite being whole. `["a"]` reports length 4 because the three optional elements after
  // the name count as none and the required `bytes` at index 4 is the first one lacking.
  expect_decode_cases<ImportFile>({
      {R"({"fileName":"a","bytes":[0,255]})", "ok"},
      {R"({"fileName":"a","bytes":[256]})", "invalid value: integer `256`, expected u8",
       "invalid value: integer `256`, expected u8 at line 1 column 28"},
      {R"({"fileName":"a","bytes":[-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"fileName":"a","bytes":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"fileName":"a","bytes":["1"]})", "invalid type: string \"1\", expected u8"},
      {R"({"fileName":"a","bytes":"AAE="})", "invalid type: string \"AAE=\", expected a sequence"},
      {R"({"fileName":"a","bytes":null})", "invalid type: null, expected a sequence"},
      {R"({"fileName":"a","size":-5,"bytes":[]})", "ok"},
      {R"({"fileName":"a","size":1.0,"bytes":[]})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"fileName":"a","size":9223372036854775808,"bytes":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"bytes":[]})", "missing field `fileName`"},
      {R"({})", "missing field `fileName`"},
      {R"(["a",null,null,null])", "invalid length 4, expected struct ImportFile with 5 elements"},
      {R"(["a"])", "invalid length 4, expected struct ImportFile with 5 elements"},
      {R"([])", "invalid length 0, expected struct ImportFile with 5 elements"},
      {R"(["a",null,null,null,[]])", "ok"},
      {R"({"fileName":"a","bytes":[],"data":{"x":[1,2]},"path":"/etc"})", "ok"},
  });
  const auto f =
      json::from_value<ImportFile>(json::parse(R"({"fileName":"a","bytes":[0,255],"size":-5})"));
  EXPECT_EQ(f.bytes, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(f.size, -5);
  EXPECT_TRUE(
      json::from_value<ImportFile>(json::parse(R"(["a",null,null,null,[]])")).bytes.empty());
}

TEST(ImportResourcesParamsTest, FilesElementByElement) {
  // Object and array elements may mix in one list; the message about 3 shows that the two before
  // it were accepted. `files` may be empty but not absent, so `["w"]` passes over the parent and
  // fails at index 2.
  expect_decode_cases<ImportResourcesParams>({
      {R"({"workspaceId":"w","files":[]})", "ok"},
      {R"({"workspaceId":"w","files":[{"fileName":"a","bytes":[]},["b",null,null,null,[1]],3]})",
       "invalid type: integer `3`, expected struct ImportFile"},
      {R"(["w"])", "invalid length 2, expected struct ImportResourcesParams with 3 elements"},
      {R"(["w",null])", "invalid length 2, expected struct ImportResourcesParams with 3 elements"},
      {R"([])", "invalid length 0, expected struct ImportResourcesParams with 3 elements"},
      {R"({"parentId":"p"})", "missing field `workspaceId`"},
  });
}

TEST(MutationsRecordsTest, EveryRequestReadsBackFromItsWrittenForm) {
  // Each type goes through once filled and once as a default record. The filled ones hold edge
  // values: the lowest 64-bit size, a backslash that JSON must escape, and the bytes 0 and 255.
  testing::expect_round_trips(
      std::vector<CreateResourceParams>{{"w", "p", "n", "folder", "i", "m"}, {}},
      std::vector<UpdateResourceParams>{{"w", "r", "n", "i", std::vector<std::string>{"t"}, "d"},
                                        {}},
      std::vector<MoveResourceParams>{{"r", "w", "p"}, {}},
      std::vector<DeepCopyResourceParams>{{"r", "w", "p", "n"}, {}},
      std::vector<ImportFile>{{"a.bin", "x/y", INT64_MIN, "a\\b/c", {0, 1, 255}}, {}},
      std::vector<ImportResourcesParams>{
          {"w", std::nullopt, {{"a", std::nullopt, 3, std::nullopt, {7}}}}, {}});
}

}  // namespace
}  // namespace tallow::mutations
