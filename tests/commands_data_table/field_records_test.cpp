/*
 * Checks how JSON text becomes the records that the data table commands take as input. Some cases
 * decode one text and compare the members, while the others go as tables to `expect_decode_cases`,
 * which pairs a text with "ok" or the exact error message. The records covered here decode from an
 * object with named keys and from an array with elements in a fixed order, and the two forms treat
 * missing parts differently. A few cases carry a third string, the same message with its position
 * in the text.
 */
#include "commands/data_table/field_records.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::commands::data_table {
namespace {

using testing::expect_decode_cases;

// The object form is compared with a record that has just `name` and `type` set, so the `column`
// key in the input must not make the two differ.
TEST(FieldDefTest, Decoding) {
  FieldDef bare;
  bare.name = "金额";
  bare.type = "number";
  EXPECT_EQ(
      json::from_value<FieldDef>(json::parse(R"({"name":"金额","type":"number","column":"C"})")),
      bare);
  // A field is shown unless told otherwise. `visible` may be left out, but the table below shows
  // that an explicit null is refused.
  EXPECT_TRUE(bare.visible);
  // The array order starts with id, name, type. The elements after these three may be left off.
  EXPECT_EQ(json::from_value<FieldDef>(json::parse(R"(["fld_1","金额","number"])")).field_id,
            "fld_1");
  // Null in the first place means no id, and the fifth place is `visible`.
  const auto hidden = json::from_value<FieldDef>(json::parse(R"([null,"a","text",null,false])"));
  EXPECT_EQ(hidden.field_id, std::nullopt);
  EXPECT_FALSE(hidden.visible);
  // The spans accept null, unlike `visible`. They are unsigned 32-bit numbers, so -1 and
  // 4294967296 fail below as the nearest integers outside the range, and 2.0 fails because it is
  // not written as an integer.
  EXPECT_EQ(json::from_value<FieldDef>(
                json::parse(R"({"name":"a","type":"t","headerRowspan":2,"headerColspan":null})"))
                .header_rowspan,
            2u);
  // Column 37 in the first case is the last letter of `null`. In the array cases the reported
  // length is the position of the first required element that is missing: `["fld","a"]` lacks
  // element 2, the type. An array one longer than the 10 members is refused as well.
  expect_decode_cases<FieldDef>({
      {R"({"name":"a","type":"t","visible":null})", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 37"},
      {R"({"name":"a","type":"t","headerRowspan":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","type":"t","headerRowspan":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","type":"t","headerColspan":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"name":"a","type":"t","headerColspan":"2"})",
       "invalid type: string \"2\", expected u32"},
      {R"({"type":"t"})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `type`"},
      {R"({})", "missing field `name`"},
      // `fieldId` may be left off too, so the first missing element that counts is `name`.
      {R"([])", "invalid length 1, expected struct FieldDef with 10 elements"},
      {R"(["fld"])", "invalid length 1, expected struct FieldDef with 10 elements"},
      {R"(["fld","a"])", "invalid length 2, expected struct FieldDef with 10 elements"},
      {R"([null,null,"t"])", "invalid type: null, expected a string"},
      {R"([null,"a","t",null,true,null,null,null,null,null,null])",
       "invalid length 11, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct FieldDef"},
  });
}

// `fields` must be present but may be empty, and an error inside one of its entries surfaces
// unchanged. `description` may be missing from an object, yet the array form needs its place
// filled, if only with null.
TEST(UpdateDataTableFieldsParamsTest, Decoding) {
  expect_decode_cases<UpdateDataTableFieldsParams>({
      {R"({"resourceId":"r","workspaceId":"w","fields":[]})", "ok"},
      {R"({"resourceId":"r","workspaceId":"w","fields":[],"description":null})", "ok"},
      {R"({"resourceId":"r","workspaceId":"w","fields":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"resourceId":"r","workspaceId":"w","fields":[{"name":"a","type":"t"},{"name":"b"}]})",
       "missing field `type`"},
      {R"({"resourceId":"r","workspaceId":"w","fields":[5]})",
       "invalid type: integer `5`, expected struct FieldDef"},
      {R"({"fields":[]})", "missing field `resourceId`"},
      {R"({"resourceId":"r","fields":[]})", "missing field `workspaceId`"},
      {R"({"resourceId":"r","workspaceId":"w"})", "missing field `fields`"},
      {R"(["r","w",[]])",
       "invalid length 3, expected struct UpdateDataTableFieldsParams with 4 elements"},
      {R"(["r","w",[],null])", "ok"},
      {R"(7)", "invalid type: integer `7`, expected struct UpdateDataTableFieldsParams"},
  });
  // The two forms may be mixed: an array outside can hold one field as an array and the next as an
  // object.
  const auto p = json::from_value<UpdateDataTableFieldsParams>(
      json::parse(R"(["r","w",[["f","a","t"],{"name":"b","type":"t","visible":false}],"d"])"));
  ASSERT_EQ(p.fields.size(), 2u);
  EXPECT_EQ(p.fields[0].field_id, "f");
  EXPECT_FALSE(p.fields[1].visible);
  EXPECT_EQ(p.description, "d");
}

TEST(HeaderLayoutGroupAndCellTest, Decoding) {
  // `group` is optional in an object but holds the first place in an array. `[["a","b"]]`
  // therefore fails on the type of the group, not on a missing `fields`.
  expect_decode_cases<HeaderLayoutGroup>({
      {R"({"fields":["a","b"]})", "ok"},
      {R"(["金额",["a"]])", "ok"},
      {R"([null,["a"]])", "ok"},
      {R"([["a","b"]])", "invalid type: sequence, expected a string"},
      {R"(["g"])", "invalid length 1, expected struct HeaderLayoutGroup with 2 elements"},
      {R"({"group":"g","fields":["a",null]})", "invalid type: null, expected a string"},
      {R"({"group":"g"})", "missing field `fields`"},
  });
  // Cell values are text only. A number is refused rather than converted, so the caller has to
  // send "12" with quotes.
  expect_decode_cases<AppendFieldEntry>({
      {R"({"fieldName":"n","value":"12"})", "ok"},
      {R"({"fieldName":"n","value":12})", "invalid type: integer `12`, expected a string",
       "invalid type: integer `12`, expected a string at line 1 column 27"},
      {R"({"fieldName":"n","value":null})", "invalid type: null, expected a string"},
      {R"({"value":"v"})", "missing field `fieldName`"},
      {R"({"fieldName":"n"})", "missing field `value`"},
      {R"(["n","v"])", "ok"},
      {R"(["n"])", "invalid length 1, expected struct AppendFieldEntry with 2 elements"},
  });
  // A row is an array of cells; an object is refused as a row.
  using Rows = std::vector<std::vector<AppendFieldEntry>>;
  // An empty row is kept as a row with no cells, and an empty value stays an empty string.
  EXPECT_EQ(json::from_value<Rows>(json::parse(R"([[["a","1"],{"fieldName":"b","value":""}],[]])")),
            (Rows{{{"a", "1"}, {"b", ""}}, {}}));
  EXPECT_EQ(testing::value_outcome<Rows>(R"([{"fieldName":"a","value":"1"}])"),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace tallow::commands::data_table
