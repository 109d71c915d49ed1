/*
 * Checks how the directory template records and the template's node tree are read from JSON and
 * written back. Fixed JSON text is decoded and compared with a record or with the exact error
 * message, records are encoded and compared with the exact text, and a last test sends filled and
 * default records through both directions. Expected texts are compared whole, so renaming a key,
 * reordering the keys or rewording an error fails here. The tests share no state and can run in
 * any order.
 */
#include "commands/directory_template/directory_template_records.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::commands::directory_template {
namespace {

using testing::expect_decode_cases;

// The same parameters may come as an object, matched by key, or as an array, matched by position
// in field order.
TEST(SaveDirectoryTemplateParamsTest, Decoding) {
  EXPECT_EQ(json::from_value<SaveDirectoryTemplateParams>(json::parse(
                R"({"name":"n","sourceWorkspaceId":"w","sourceFolderResourceId":"f"})")),
            (SaveDirectoryTemplateParams{std::nullopt, "n", std::nullopt, "w", "f", std::nullopt}));
  // Five of six elements are enough, because the missing last one, metadataJson, falls back to
  // nullopt.
  EXPECT_EQ(json::from_value<SaveDirectoryTemplateParams>(json::parse(R"(["l","n","d","w","f"])")),
            (SaveDirectoryTemplateParams{"l", "n", "d", "w", "f", std::nullopt}));
  // The length in an error is the position, counted from zero, of the first element that cannot be
  // left out. An empty array skips the optional libraryId and stops at name, position 1; two
  // elements skip description and stop at sourceWorkspaceId, position 3. An unknown key such as
  // `Name` is ignored, while a seventh array element is refused.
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
  // Optional fields may be absent from an object here, but not from an array: three elements fail
  // even though the fourth, newName, accepts null.
  expect_decode_cases<InstantiateDirectoryTemplateParams>({
      {R"({"templateId":"t","workspaceId":"w"})", "ok"},
      {R"({"templateId":"t","workspaceId":"w","parentId":null,"newName":null})", "ok"},
      {R"({"templateId":"t"})", "missing field `workspaceId`"},
      {R"(7)", "invalid type: integer `7`, expected struct InstantiateDirectoryTemplateParams"},
      {R"(["t","w",null])",
       "invalid length 3, expected struct InstantiateDirectoryTemplateParams with 4 elements"},
  });
}

// Absent optional values are written as null, so the reader of a reply finds the same ten keys
// each time. structureJson is held as text and is therefore escaped, not nested as an object.
TEST(DirectoryTemplateTest, EveryKeyIsWritten) {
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
  // One folder holding a node of each kind, including an empty folder nested inside it, so that
  // the recursion and the empty children list are both covered.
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
  // Decoding straight from text and decoding from a parsed value are separate entry points and
  // must give the same tree.
  EXPECT_EQ(json::from_text<DirectoryTemplateNode>(text), tree);
  EXPECT_EQ(json::from_value<DirectoryTemplateNode>(json::parse(text)), tree);
  // `type` may stand anywhere among the keys; keys of another kind are skipped.
  EXPECT_EQ(json::from_text<DirectoryTemplateNode>(
                R"({"name":"x","template_id":"t","children":[],"type":"folder"})"),
            DirectoryTemplateNode(FolderNode{"x", {}}));
  // `type` is needed before the other keys can be judged, so without it the error names `type`
  // even when the rest would fit a folder. The last case shows that children go through the same
  // check as the root: a number in the list is refused with the same kind of message as a bare
  // string at the top.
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

// Each record goes through twice, once with every field filled and once default-constructed, so
// optional values are covered both set and absent.
TEST(DirectoryTemplateRecordsTest, ReadBackFromTheirWrittenForm) {
  testing::expect_round_trips(
      std::vector<SaveDirectoryTemplateParams>{{"l", "n", "d", "w", "f", "{}"}, {}},
      std::vector<InstantiateDirectoryTemplateParams>{{"t", "w", "p", "n"}, {}},
      std::vector<DirectoryTemplate>{{"i", "l", "n", "d", "w", "f", "{}", "{}", "a", "b"}, {}});
}

}  // namespace
}  // namespace tallow::commands::directory_template
