/*
 * Pins down the JSON forms of the directory template records: the parameters of the save and
 * instantiate calls, the stored template, and the structure text kept inside it. Expected texts
 * are compared whole, so key order, written nulls and error wording all count. Nodes are read by
 * two routes, from text and from a parsed value, which must agree. The stored structure goes
 * through `read_back`, which parses and writes again, so one table shows both what is accepted and
 * the form it is brought to.
 */
#include "directory_templates/directory_template_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::directory_templates {
namespace {

using testing::expect_decode_cases;

TEST(SaveDirectoryTemplateParamsTest, Decoding) {
  // Optional fields may be left out of an object; they read as empty, just as an explicit null
  // does.
  EXPECT_EQ(json::from_value<SaveDirectoryTemplateParams>(json::parse(
                R"({"name":"n","sourceWorkspaceId":"w","sourceFolderResourceId":"f"})")),
            (SaveDirectoryTemplateParams{std::nullopt, "n", std::nullopt, "w", "f", std::nullopt}));
  // A record may also come as an array holding its fields in declaration order. Here the sixth,
  // optional element is left out.
  EXPECT_EQ(json::from_value<SaveDirectoryTemplateParams>(json::parse(R"(["l","n","d","w","f"])")),
            (SaveDirectoryTemplateParams{"l", "n", "d", "w", "f", std::nullopt}));
  // For a short array the number in the message is the position, counted from 0, of the first
  // required element that is absent, not the array's length. `["l","n"]` has two elements;
  // position 2 is the optional description and is passed over, position 3 is the required source
  // workspace, so the text says 3. In the same way `[]` passes over the library at 0 and reports
  // 1.
  expect_decode_cases<SaveDirectoryTemplateParams>({
      {R"({})", "missing field `name`"},
      {R"({"name":"n","sourceWorkspaceId":"w"})", "missing field `sourceFolderResourceId`"},
      {R"({"name":"n","sourceFolderResourceId":"f"})", "missing field `sourceWorkspaceId`"},
      {R"({"name":null,"sourceWorkspaceId":"w","sourceFolderResourceId":"f"})",
       "invalid type: null, expected a string"},
      {R"({"libraryId":null,"name":"n","description":null,"sourceWorkspaceId":"w","sourceFolderResourceId":"f","metadataJson":null,"Name":1})",
       "ok"},
      // Keys match exactly: the empty key and other letter cases name no field.
      {R"({"":"n","NAME":"n","name ":"n","sourceWorkspaceId":"w","sourceFolderResourceId":"f"})",
       "missing field `name`"},
      {R"([])", "invalid length 1, expected struct SaveDirectoryTemplateParams with 6 elements"},
      {R"(["l"])", "invalid length 1, expected struct SaveDirectoryTemplateParams with 6 elements"},
      {R"(["l","n"])",
       "invalid length 3, expected struct SaveDirectoryTemplateParams with 6 elements"},
      {R"(["l","n","d"])",
       "invalid length 3, expected struct SaveDirectoryTemplateParams with 6 elements"},
      {R"(["l","n","d","w"])",
       "invalid length 4, expected struct SaveDirectoryTemplateParams with 6 elements"},
      {R"(["l","n","d","w","f","{}","x"])", "invalid length 7, expected fewer elements in array"},
  });
  // The array form is stricter here than for the save parameters. An object may leave out
  // `newName`, but `["t","w",null]` without its fourth element is refused.
  expect_decode_cases<InstantiateDirectoryTemplateParams>({
      {R"({"templateId":"t","workspaceId":"w"})", "ok"},
      {R"({"templateId":"t","workspaceId":"w","parentId":null,"newName":null})", "ok"},
      {R"({"templateId":"t"})", "missing field `workspaceId`"},
      {R"(7)", "invalid type: integer `7`, expected struct InstantiateDirectoryTemplateParams"},
      {R"(["t","w",null])",
       "invalid length 3, expected struct InstantiateDirectoryTemplateParams with 4 elements"},
  });
}

TEST(DirectoryTemplateTest, EveryKeyIsWritten) {
  // `structure_json` holds JSON as plain text, so it is written as a string with its quotes
  // escaped, not as a nested object. The empty optionals are written as null rather than dropped.
  DirectoryTemplate t{"dt1",        std::nullopt,          "n",  std::nullopt, "w", "f",
                      std::nullopt, R"({"rootName":"r"})", "t1", "t2"};
  const std::string written =
      R"({"id":"dt1","libraryId":null,"name":"n","description":null,"sourceWorkspaceId":"w",)"
      R"("sourceFolderResourceId":"f","metadataJson":null,"structureJson":"{\"rootName\":\"r\"}",)"
      R"("createdAt":"t1","updatedAt":"t2"})";
  EXPECT_EQ(json::to_text(t), written);
  // The serializer appends to what the reply already holds.
  std::string out = "[";
  serialize_directory_template(t, out);
  EXPECT_EQ(out, "[" + written);
  EXPECT_EQ(json::to_text(std::vector<DirectoryTemplate>{}), "[]");
}

TEST(DirectoryTemplateNodeTest, TaggedByType) {
  // Holds each of the four node kinds, with an empty folder inside a folder, so one text covers
  // every tag and the nesting.
  DirectoryTemplateNode tree = FolderNode{
      "合同",
      {FileTemplateRefNode{"a.docx", "t1", "模板"}, DataTableTemplateRefNode{"表.xlsx", "t2", "表"},
       FolderNode{"sub", {}}, FolderDataTableBindingNode{"sub", "t2", "表"}}};
  const std::string text = json::to_text(tree);
  EXPECT_EQ(
      text,
      R"({"type":"folder","name":"合同","children":[)"
      R"({"type":"file_template_ref","name":"a.docx","template_id":"t1","template_name":"模板"},)"
      R"({"type":"data_table_template_ref","name":"表.xlsx","template_id":"t2","template_name":"表"},)"
      R"({"type":"folder","name":"sub","children":[]},)"
      R"({"type":"folder_data_table_binding","folder_rel_path":"sub","data_table_template_id":"t2",)"
      R"("data_table_template_name":"表"}]})");
  EXPECT_EQ(json::from_text<DirectoryTemplateNode>(text), tree);
  // The route over a parsed value must give the same tree as the direct read above.
  EXPECT_EQ(json::from_value<DirectoryTemplateNode>(json::parse(text)), tree);
  // `type` may stand anywhere among the keys; keys of another kind are skipped.
  EXPECT_EQ(json::from_text<DirectoryTemplateNode>(
                R"({"name":"x","template_id":"t","children":[],"type":"folder"})"),
            DirectoryTemplateNode(FolderNode{"x", {}}));
  // The tag decides which fields are needed: `file` is refused as an unknown kind before the
  // absent children matter. A bad element deep in `children` is reported in the same words as a
  // bad node at the top.
  expect_decode_cases<DirectoryTemplateNode>({
      {R"({"type":"folder","name":"x"})", "missing field `children`"},
      {R"({"name":"x","children":[]})", "missing field `type`"},
      {R"({"type":"file","name":"x"})",
       "unknown variant `file`, expected one of `folder`, `file_template_ref`, "
       "`data_table_template_ref`, "
       "`folder_data_table_binding`"},
      {R"({"type":"folder","name":null,"children":[]})", "invalid type: null, expected a string"},
      {R"({"type":"folder","name":"x","children":{}})", "invalid type: map, expected a sequence"},
      {R"("folder")",
       "invalid type: string \"folder\", expected internally tagged enum DirectoryTemplateNode"},
      {R"({"type":"folder","name":"x","children":[5]})",
       "invalid type: integer `5`, expected internally tagged enum DirectoryTemplateNode"},
  });
}

// Each list pairs a fully filled record with a default one, so that both set and empty optionals
// make the round trip.
TEST(DirectoryTemplateRecordsTest, ReadBackFromTheirWrittenForm) {
  testing::expect_round_trips(
      std::vector<SaveDirectoryTemplateParams>{{"l", "n", "d", "w", "f", "{}"}, {}},
      std::vector<InstantiateDirectoryTemplateParams>{{"t", "w", "p", "n"}, {}},
      std::vector<DirectoryTemplate>{{"i", "l", "n", "d", "w", "f", "{}", "{}", "a", "b"}, {}});
}

// What a stored structure text reads as: the text written back, or the reader's error.
std::string read_back(std::string_view text) {
  try {
    // Writing the parsed structure again brings it to one fixed form, so the expected texts show
    // dropped keys, key order and filled-in nulls.
    return serialize_directory_template_structure(parse_directory_template_structure(text));
  } catch (const Error& e) {
    return "error: " + e.text();
  }
}

TEST(DirectoryTemplateStructureTest, ReaderEdgeCases) {
  // The tail of the unknown-kind message, listing the kinds in the reader's order.
  const std::string kinds =
      "expected one of `folder`, `file_template_ref`, `data_table_template_ref`, "
      "`folder_data_table_binding`";
  // The column shows when a fault is noticed. An unknown kind is reported at the end of its value:
  // in the `Folder` case the node opens at column 26 and the value ends at 41. The fields of a
  // node with a known kind are judged after the whole node has been read, so the absent `children`
  // of a node closing at column 53 is reported at 54. Text after the structure is reported at its
  // first character that is not a space, such as the `x` at 29 after a 27-character object.
  const struct {
    std::string text;
    std::string read;
  } cases[] = {
      // No metadata key, and a null one, write back as null.
      {R"({"rootName":"r","nodes":[]})", R"({"rootName":"r","nodes":[],"metadata":null})"},
      {" \t\r\n{\"metadata\":null,\"nodes\":[],\"rootName\":\"r\"} \n",
       R"({"rootName":"r","nodes":[],"metadata":null})"},
      // An empty metadata object writes all three keys.
      {R"({"rootName":"r","nodes":[],"metadata":{}})",
       R"({"rootName":"r","nodes":[],"metadata":{"summary":null,"tags":null,"icon":null}})"},
      {R"({"rootName":"r","nodes":[],"metadata":{"icon":"i","tags":["a","b"],"x":{"y":[1]}}})",
       R"({"rootName":"r","nodes":[],"metadata":{"summary":null,"tags":["a","b"],"icon":"i"}})"},
      // `type` last reads as `type` first; keys of another kind and unknown keys are dropped.
      {R"({"rootName":"r","nodes":[{"children":[],"name":"f","type":"folder"}]})",
       R"({"rootName":"r","nodes":[{"type":"folder","name":"f","children":[]}],"metadata":null})"},
      {R"({"rootName":"r","nodes":[{"type":"file_template_ref","name":"a","template_id":"t",)"
       R"("template_name":"n","children":[{"bad":1}],"folder_rel_path":"x"}],"extra":true})",
       R"({"rootName":"r","nodes":[{"type":"file_template_ref","name":"a","template_id":"t",)"
       R"("template_name":"n"}],"metadata":null})"},
      {R"({"rootName":"合同","nodes":[{"type":"folder_data_table_binding","folder_rel_path":"a/b",)"
       R"("data_table_template_id":"t","data_table_template_name":"表"}]})",
       R"({"rootName":"合同","nodes":[{"type":"folder_data_table_binding","folder_rel_path":"a/b",)"
       R"("data_table_template_id":"t","data_table_template_name":"表"}],"metadata":null})"},
      // Refused, each with the position where reading stopped.
      {R"({"rootName":"r","nodes":[{"type":"folder","name":"f"}]})",
       "error: missing field `children` at line 1 column 54"},
      {R"({"rootName":"r","nodes":[{"type":"Folder","name":"f","children":[]}]})",
       "error: unknown variant `Folder`, " + kinds + " at line 1 column 41"},
      {R"({"rootName":"r","nodes":[{"type":"folder","type":"folder","name":"f","children":[]}]})",
       "error: duplicate field `type` at line 1 column 48"},
      {R"({"rootName":"r","nodes":[]} x)", "error: trailing characters at line 1 column 29"},
      {R"({"rootName":"r","nodes":[]}{})", "error: trailing characters at line 1 column 28"},
      {R"({"rootName":"r"})", "error: missing field `nodes` at line 1 column 16"},
      {R"({"nodes":[]})", "error: missing field `rootName` at line 1 column 12"},
      {R"({"rootName":"r","rootName":"s","nodes":[]})",
       "error: duplicate field `rootName` at line 1 column 26"},
      {R"({"rootName":"r","nodes":[{"name":"f","children":[]}]})",
       "error: missing field `type` at line 1 column 51"},
      {R"({"rootName":"r","nodes":[{"type":"folder","name":null,"children":[]}]})",
       "error: invalid type: null, expected a string at line 1 column 69"},
      {R"({"rootName":"r","nodes":[{"type":"folder","name":"f","children":{}}]})",
       "error: invalid type: map, expected a sequence at line 1 column 68"},
      {R"({"rootName":"r","nodes":[{"type":"file_template_ref","name":"a","template_id":5,)"
       R"("template_name":"n"}]})",
       "error: invalid type: integer `5`, expected a string at line 1 column 101"},
      {R"({"rootName":"r","nodes":["folder"]})",
       "error: invalid type: string \"folder\", expected internally tagged enum "
       "DirectoryTemplateNode at line 1 column 33"},
      {R"("r")",
       "error: invalid type: string \"r\", expected struct DirectoryTemplateStructure at line 1 "
       "column 3"},
      {R"({"rootName":"r","nodes":[],"metadata":7})",
       "error: invalid type: integer `7`, expected struct DirectoryTemplateMetadata at line 1 "
       "column 39"},
      {R"({"rootName":"r","nodes":[],"metadata":{"tags":[1]}})",
       "error: invalid type: integer `1`, expected a string at line 1 column 48"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  // All cases run even when one fails, and the input is printed to tell them apart.
  for (const auto& c : cases) EXPECT_EQ(read_back(c.text), c.read) << c.text;
}

// A saved folder chain `depth` folders deep, as the save writes it.
std::string folder_chain(int depth) {
  // Written exactly as the serializer would, with the closing null metadata, so that an accepted
  // chain must read back as the identical text. Each folder adds one object and one array, and
  // both are closed by the second loop.
  std::string text = R"({"rootName":"r","nodes":[)";
  for (int i = 0; i < depth; ++i) text += R"({"type":"folder","name":"f","children":[)";
  text += R"({"type":"file_template_ref","name":"a","template_id":"t","template_name":"a"})";
  for (int i = 0; i < depth; ++i) text += "]}";
  return text + R"(],"metadata":null})";
}

// The count for 62 folders is 1 for the outer object, 1 for `nodes`, 2 for each folder and 1 for
// the file: 1 + 1 + 124 + 1 = 127. One more folder gives 129 and is refused.
TEST(DirectoryTemplateStructureTest, NestingLimitFallsAfterTheSixtySecondFolderLevel) {
  // 62 folder levels and a file inside the deepest: 127 nested arrays and objects.
  EXPECT_EQ(read_back(folder_chain(62)), folder_chain(62));
  EXPECT_THAT(read_back(folder_chain(63)),
              ::testing::StartsWith("error: recursion limit exceeded at line 1 column "));
  // The limit counts arrays and objects alike, outside any node as well.
  std::string deep_metadata = R"({"rootName":"r","nodes":[],"x":)";
  // The outer object and 126 arrays make 127 levels, which is still accepted; with 127 arrays it
  // is 128 and refused. So 127 is the deepest that can be read, and the value of an unknown key
  // counts although it is dropped.
  deep_metadata += std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(read_back(deep_metadata), R"({"rootName":"r","nodes":[],"metadata":null})");
  deep_metadata =
      R"({"rootName":"r","nodes":[],"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_THAT(read_back(deep_metadata), ::testing::StartsWith("error: recursion limit exceeded"));
}

TEST(DirectoryTemplateMetadataTest, ReadsByTheSameRules) {
  // Keys left out of the metadata read as empty.
  EXPECT_EQ(parse_directory_template_metadata(R"({"summary":"s"})"),
            (DirectoryTemplateMetadata{"s", std::nullopt, std::nullopt}));
  // In turn: not an object, a value of the wrong type, a repeated key, and text after the end.
  for (const char* bad : {R"("s")", R"({"summary":1})", R"({"icon":"a","icon":"b"})", "{} 1"}) {
    EXPECT_THROW(parse_directory_template_metadata(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace tallow::directory_templates
