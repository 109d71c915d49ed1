// Reading a data table template's schema_json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "table_templates/templates.h"

namespace tallow::table_templates {
namespace {

using ::testing::StartsWith;

// Flattens the parse result, or the text of a thrown Error, into one string, so both tests below
// compare plain text: the accepted forms field by field in input order, the refused ones by the
// start of their message. An exception of another type is not caught here and fails the test.
std::string read(const std::string& text) {
  try {
    std::string out;
    for (const DataTableTemplateSchema& f : parse_template_schema_json(text)) {
      out += f.name + "|" + f.column + "|" + f.type + "|" + f.comment.value_or("<none>") + ";";
    }
    return out;
  } catch (const Error& e) {
    return "error: " + e.text();
  }
}

TEST(TemplateSchema, ReadsTheArrayForms) {
  struct Case {
    const char* text;
    const char* fields;
  };
  // Rows are objects or positional arrays in the order name, column, type and optional comment;
  // unknown keys, even nested ones, are ignored.
  const Case cases[] = {
      {"[]", ""},
      {R"([{"name":"金额","column":"B","type":"number"}])", "金额|B|number|<none>;"},
      {R"([{"name":"a","column":"A","type":"text","comment":null}])", "a|A|text|<none>;"},
      {R"([{"name":"a","column":"A","type":"text","comment":""}])", "a|A|text|;"},
      {R"([{"field_id":"fld_x","name":"a","column":"C","type":"date","comment":"c","visible":false,)"
       R"("group_id":"g","group_label":"G","semantic_path":"G/a","header_rowspan":1,"header_colspan":1}])",
       "a|C|date|c;"},
      {R"([["a","A","text"],["b","B","number","注"]])", "a|A|text|<none>;b|B|number|注;"},
      {" [ {\"name\":\"a\",\"column\":\"A\",\"type\":\"text\",\"x\":{\"deep\":[1]}} ] \n\t",
       "a|A|text|<none>;"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.fields) << c.text;
}

TEST(TemplateSchema, RefusesEverythingElseWithThePrefix) {
  // A duplicate key, a missing column, a short positional row and text after the closing bracket
  // each refuse the whole input.
  const char* refused[] = {
      R"({"a":"text"})",
      R"([{"name":"a","name":"b","column":"A","type":"text"}])",
      R"([{"name":"a","type":"text"}])",
      R"([["a","A"]])",
      R"([{"name":"a","column":"A","type":"text","comment":5}])",
      R"([{"name":"a","column":"A","type":"text"}] x)",
      R"([{"name":1,"column":"A","type":"text"}])",
      R"([)",
  };
  for (const char* text : refused) {
    EXPECT_THAT(read(text), StartsWith("error: 解析 data_table schema_json 失败: ")) << text;
  }
  // The reader's message says what is wrong and where.
  EXPECT_THAT(read(R"([{"name":"a","type":"text"}])"), ::testing::HasSubstr("column"));
}

}  // namespace
}  // namespace tallow::table_templates
