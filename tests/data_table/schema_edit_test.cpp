// The pure parts of the schema edits: merging a new comment with its AI strategy line, the id of
// a field an edit adds, and the refresh's merge of parsed columns into stored fields.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data_table/field_identity.h"
#include "data_table/field_strategy_comments.h"
#include "data_table/meta_edit.h"

namespace tallow::data_table {
namespace {

// Pins down what survives when a table's fields are edited or refreshed: the AI line of a comment,
// ids already in use, and changes made to stored fields. Comment merging runs as a table of cases
// in which nullopt as the result means that no comment remains. The id test feeds each derived id
// back into the used set to reach the next one. The refresh test builds stored and parsed columns
// by hand and compares whole fields.
TEST(CommentMerge, KeepsTheAiLineAndCleansTheNewText) {
  const std::string ai = "【AI提取】从合同首页读取";
  struct Case {
    const char* what;
    std::optional<std::string> existing;
    std::string text;
    std::optional<std::string> merged;
  };
  // New text is split at line breaks and semicolons, trimmed, stripped of empty pieces and joined
  // with "; ", so "甲 ; 乙 ;;" adds just two segments. The AI line kept from the old comment is
  // trimmed and goes last.
  const Case cases[] = {
      {"replaces the old text, keeps the AI line", "旧说明\n  " + ai + "  ", "新说明",
       "新说明\n" + ai},
      {"lines and segments joined on one line", std::nullopt, "第一行\r\n 甲 ; 乙 ;;", "第一行; 甲; 乙"},
      {"AI lines and suggestions in the new text dropped", ai,
       "正文\n【AI提取】伪造\n[AI建议] 改名; 保留", "正文; 保留\n" + ai},
      {"empty text leaves the AI line", "旧\n" + ai, "", ai},
      {"empty text without AI line removes the comment", "旧说明", "  ", std::nullopt},
      {"only the first AI line of the old comment", ai + "\n【AI提取】第二", "x", "x\n" + ai},
      {"segment starting with the AI mark inside a line", std::nullopt, "a;【AI提取】b", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_comment_with_ai_strategy_line(c.existing, c.text), c.merged) << c.what;
  }
}

TEST(FieldIdentity, AnAddedFieldNeverTakesAnIdInUse) {
  const std::string plain = derive_stable_field_id("t1", "C");
  EXPECT_EQ(derive_free_field_id("t1", "C", {}), plain);
  const std::string first = derive_free_field_id("t1", "C", {plain});
  EXPECT_NE(first, plain);
  // "fld_" is followed by 64 characters.
  EXPECT_EQ(first.size(), 68u);
  EXPECT_EQ(first.substr(0, 4), "fld_");
  const std::string second = derive_free_field_id("t1", "C", {plain, first});
  EXPECT_NE(second, first);
  EXPECT_NE(second, plain);
  // The numbered form depends on the table and the column, not on the ids around it.
  EXPECT_EQ(derive_free_field_id("t1", "C", {plain, "fld_other"}), first);
  EXPECT_NE(derive_free_field_id("t2", "C", {derive_stable_field_id("t2", "C")}), first);
}

TEST(RefreshMerge, StoredFieldsKeepTheirEditsAndNewColumnsAreAppended) {
  MetaField a;
  a.field_id = "fld_a";
  a.name = "客户(改名)";
  a.column = "A";
  a.type = "text";
  a.comment = "说明";
  a.visible = false;
  // The copy keeps the comment and the hidden flag, but its column Z matches no parsed column.
  MetaField gone = a;
  gone.field_id = "fld_z";
  gone.name = "已删列";
  gone.column = "Z";
  gone.group_id = "g1";
  gone.group_label = "组";
  gone.semantic_path = "组/已删列";
  gone.header_rowspan = 1;
  gone.header_colspan = 1;
  // Pairs with the stored field by column A, although name, type and comment all differ; those
  // three must lose to the stored values.
  ParsedColumn pa{"客户", "A", "number", std::nullopt, "g_r0_c0", "甲", "甲/客户", 1u, 1u};
  ParsedColumn pb{"新列", "B", "date", "备注", std::nullopt, std::nullopt, std::nullopt, 2u, 1u};
  const std::vector<MetaField> merged = merge_parsed_fields({a, gone}, {pa, pb});
  ASSERT_EQ(merged.size(), 3u);
  MetaField want_a = a;
  want_a.group_id = "g_r0_c0";
  want_a.group_label = "甲";
  want_a.semantic_path = "甲/客户";
  want_a.header_rowspan = 1u;
  want_a.header_colspan = 1u;
  EXPECT_EQ(merged[0], want_a);
  // A field whose column has vanished is kept, and loses just its header layout.
  MetaField want_gone = gone;
  want_gone.group_id.reset();
  want_gone.group_label.reset();
  want_gone.semantic_path.reset();
  want_gone.header_rowspan.reset();
  want_gone.header_colspan.reset();
  EXPECT_EQ(merged[1], want_gone);
  // No field_id is set here: the merge leaves an appended field's id at its default.
  MetaField want_b;
  want_b.name = "新列";
  want_b.column = "B";
  want_b.type = "date";
  want_b.comment = "备注";
  want_b.header_rowspan = 2u;
  want_b.header_colspan = 1u;
  EXPECT_EQ(merged[2], want_b);
}

}  // namespace
}  // namespace tallow::data_table
