// Mirror column names and types.
#include <gtest/gtest.h>

#include <string>

#include "data_table/mirror.h"

namespace tallow::data_table {
namespace {

// Pins down how a field's label becomes a mirror column name, when a group path replaces the
// label, and which SQL type a field type maps to.
TEST(MirrorColumnName, SanitizesTheSourceLabel) {
  // A leading digit gets the prefix c_ and an empty label becomes col. Different labels can meet
  // in one name, as A-B and A B do in A_B, which the sync then has to refuse.
  const struct {
    const char* label;
    const char* column;
  } cases[] = {
      {"2024 销量", "c_2024_销量"},
      {"/", "_"},
      {"", "col"},
      {"A-B", "A_B"},
      {"A B", "A_B"},
      {"收入/合计", "收入_合计"},
      {"__x", "__x"},
      {"（全角）", "_全角_"},
      {"😀", "_"},
      {"é²", "é²"},
      {"order", "order"},
      {"0", "c_0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_mirror_column_name(c.label), c.column) << c.label;
}

TEST(MirrorColumnName, GroupedColumnsAreNamedAfterTheirPath) {
  const std::optional<std::string> none;
  EXPECT_EQ(mirror_source_label("合计", std::string("g"), std::string("收入/合计")), "收入/合计");
  // What counts is that a group id is set, even an empty one; the path, however, must not be
  // empty.
  EXPECT_EQ(mirror_source_label("合计", std::string(""), std::string("收入/合计")), "收入/合计");
  EXPECT_EQ(mirror_source_label("合计", none, std::string("收入/合计")), "合计");
  EXPECT_EQ(mirror_source_label("合计", std::string("g"), std::string("")), "合计");
  EXPECT_EQ(mirror_source_label("合计", std::string("g"), none), "合计");
}

TEST(MirrorColumnType, FollowsTheFieldTypeExactly) {
  const struct {
    const char* type;
    const char* sql;
  } cases[] = {
      {"number", "REAL"},     {"integer", "REAL"}, {"currency", "REAL"}, {"percentage", "REAL"},
      {"boolean", "INTEGER"}, {"Number", "TEXT"},  {"date", "TEXT"},     {"", "TEXT"}};
  // Type names are case-sensitive: Number falls back to TEXT.
  for (const auto& c : cases) EXPECT_EQ(mirror_column_type(c.type), c.sql) << c.type;
  EXPECT_EQ(saved_view_prefix("1b-2c"), "view_1b_2c__");
}

}  // namespace
}  // namespace tallow::data_table
