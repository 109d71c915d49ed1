// The stored form of a data table meta: key order, omissions, and the strict reader.
#include <gtest/gtest.h>

#include <string>

#include "data_table/meta.h"
#include "json/error.h"

namespace tallow::data_table {
namespace {

// Pins down the JSON text of a stored meta: the order of its keys, which of them may be left out,
// and what the reader accepts or refuses. This builder gives an object whose text is compared in
// full and read back, while meta_text gives a minimal valid text into which tests splice an extra
// or changed key. read_error turns a decoding failure into its message for the table of refusals.
// No test needs a database or leaves state for another.
DataTableMeta sample_meta() {
  DataTableMeta m;
  m.version = "1.0";
  m.file_id = "tbl";
  m.file_path = "/w/表.xlsx";
  m.data_sheet = "数据";
  m.header_row = 1;
  // Two header rows put the first data row at 3, and the end row 2 just before it means no data
  // yet.
  m.data_start_row = 3;
  m.data_end_row = 2;
  m.data_columns = {"A", "B"};
  MetaField plain;
  plain.name = "名称";
  plain.column = "A";
  plain.type = "text";
  plain.header_rowspan = 2;
  plain.header_colspan = 1;
  MetaField grouped;
  grouped.field_id = "fld_x";
  grouped.name = "Price";
  grouped.column = "B";
  grouped.type = "number";
  // An empty comment is still a set value and must be written, unlike the unset one of the first
  // field.
  grouped.comment = "";
  grouped.visible = false;
  grouped.group_id = "g_1";
  grouped.group_label = "Amount";
  grouped.semantic_path = "Amount/Price";
  // Zero is likewise a set value, distinct from a missing span.
  grouped.header_rowspan = 0;
  grouped.header_colspan = 1;
  m.fields = {plain, grouped};
  m.non_data_markers = default_non_data_markers();
  m.last_synced_at = m.created_at = m.updated_at = "2025-01-01T00:00:00+00:00";
  m.header_rows = 2;
  return m;
}

// A complete, minimal stored meta; `extra` goes in before the closing brace.
std::string meta_text(const std::string& extra = "") {
  return R"({"version":"1.0","file_id":"t","file_path":"p","data_sheet":"数据","header_row":1,)"
         R"("data_start_row":2,"data_end_row":1,"data_columns":[],"fields":[],)"
         R"("non_data_markers":[],"last_synced_at":"a","created_at":"b","updated_at":"c")" +
         extra + "}";
}

// An accepted text gives "ok", which matches none of the expected messages, so a case that wrongly
// parses fails. Exceptions other than DecodeError pass through and fail the test as well.
std::string read_error(std::string_view text) {
  try {
    parse_data_table_meta(text);
    return "ok";
  } catch (const json::DecodeError& e) {
    return e.what();
  }
}

TEST(DataTableMeta, WritesKeysInOrderAndLeavesOutOnlyWhatMayGo) {
  const std::string text = serialize_data_table_meta(sample_meta());
  // The first field shows what may go: an unset id, comment or group, and visible when it is true.
  // The title and footer are written even when empty.
  EXPECT_EQ(text,
            R"({"version":"1.0","file_id":"tbl","file_path":"/w/表.xlsx","data_sheet":"数据",)"
            R"("header_row":1,"data_start_row":3,"data_end_row":2,"data_columns":["A","B"],)"
            R"("fields":[{"name":"名称","column":"A","type":"text","header_rowspan":2,)"
            R"("header_colspan":1},{"field_id":"fld_x","name":"Price","column":"B",)"
            R"("type":"number","comment":"","visible":false,"group_id":"g_1",)"
            R"("group_label":"Amount","semantic_path":"Amount/Price","header_rowspan":0,)"
            R"("header_colspan":1}],"non_data_markers":["审核","审批","小计","总计","备注","日期",)"
            R"("审核人","审批人","填表人","制表人","复核人"],)"
            R"("last_synced_at":"2025-01-01T00:00:00+00:00",)"
            R"("created_at":"2025-01-01T00:00:00+00:00",)"
            R"("updated_at":"2025-01-01T00:00:00+00:00","title_html":"","footer_html":"",)"
            R"("header_rows":2})");
  EXPECT_EQ(parse_data_table_meta(text), sample_meta());

  // A header_rows of 1 is left out because the reader assumes 1 when the key is absent, so the
  // round trip below still gives an equal object.
  DataTableMeta one_row = sample_meta();
  one_row.header_rows = 1;
  one_row.description = "";
  const std::string written = serialize_data_table_meta(one_row);
  // The closing quote and colon are part of the search because header_rowspan begins with the same
  // letters.
  EXPECT_EQ(written.find("\"header_rows\":"), std::string::npos);
  EXPECT_NE(written.find(R"("footer_html":"","description":""})"), std::string::npos);
  EXPECT_EQ(parse_data_table_meta(written), one_row);
}

TEST(DataTableMeta, ReadsDefaultsAndSkipsUnknownKeys) {
  // Whitespace around the object is allowed, a null description reads as unset, and version2 must
  // not be taken for version.
  const DataTableMeta m = parse_data_table_meta(
      "\n " + meta_text(R"(,"future":{"x":[1,2]},"description":null,"version2":1)") + "\r\n\t");
  EXPECT_EQ(m.header_rows, 1u);
  EXPECT_EQ(m.title_html, "");
  EXPECT_FALSE(m.description.has_value());
  // Unknown keys are dropped on reading, so writing the meta again loses them.
  EXPECT_EQ(serialize_data_table_meta(m).find("future"), std::string::npos);

  // The leading version key is cut off and another is appended at the end, since keeping both
  // would be refused as a duplicate. Keys may therefore come in any order.
  const DataTableMeta other = parse_data_table_meta(
      meta_text(R"(,"version":"2.7")").replace(0, std::string(R"({"version":"1.0",)").size(), "{"));
  EXPECT_EQ(other.version, "2.7");
  EXPECT_NE(serialize_data_table_meta(other).find(R"("version":"2.7")"), std::string::npos);

  // The 11 characters replaced are exactly "fields":[] with its quotes.
  const DataTableMeta field = parse_data_table_meta(meta_text().replace(
      meta_text().find(R"("fields":[])"), 11,
      R"("fields":[{"name":"n","column":"A","type":"text","x":1,"comment":null}])"));
  ASSERT_EQ(field.fields.size(), 1u);
  // A missing visible means true.
  EXPECT_TRUE(field.fields[0].visible);
  EXPECT_FALSE(field.fields[0].comment.has_value());
  EXPECT_FALSE(field.fields[0].header_rowspan.has_value());
}

TEST(DataTableMeta, RefusesWhatTheStrictReaderMustRefuse) {
  // Numbers must be written as integers within 0 to 4294967295, so even 1.0 and 1e0 are refused.
  // Null is refused for header_rows and title_html although both keys may be absent. When several
  // keys are missing, as in the text holding only file_path, the error names version, the first in
  // the written order.
  const struct {
    std::string text;
    std::string error_start;
  } cases[] = {
      {meta_text(R"(,"header_rows":1.0)"), "invalid type: floating point `1.0`, expected u32"},
      {meta_text(R"(,"header_rows":1e0)"), "invalid type: floating point `1.0`, expected u32"},
      {meta_text(R"(,"header_rows":-1)"), "invalid value: integer `-1`, expected u32"},
      {meta_text(R"(,"header_rows":4294967296)"), "invalid value: integer `4294967296`"},
      {meta_text(R"(,"header_rows":null)"), "invalid type: null, expected u32"},
      {meta_text(R"(,"title_html":null)"), "invalid type: null, expected a string"},
      {meta_text(R"(,"file_id":"again")"), "duplicate field `file_id`"},
      {meta_text() + ",", "trailing characters"},
      {meta_text() + "{}", "trailing characters"},
      {meta_text().replace(meta_text().find(R"("non_data_markers":[],)"), 22, ""),
       "missing field `non_data_markers`"},
      {R"({"file_path":"p"})", "missing field `version`"},
      {meta_text().replace(meta_text().find(R"("file_id":"t")"), 13, R"("file_id":null)"),
       "invalid type: null, expected a string"},
      {"   ", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    // Only the start of the message is compared, and the text with the full message is printed on
    // failure.
    EXPECT_TRUE(read_error(c.text).starts_with(c.error_start))
        << c.text << "\n  gave: " << read_error(c.text);
  }
}

TEST(DataTableMeta, CarriesTheExtractionProfileAsItsOwnRecord) {
  // The profile has camelCase keys of its own, an unknown key x, a percentage written as an
  // integer, and calibration keys out of alphabetical order.
  const std::string profile =
      R"({"recognitionMode":"auto","structuringMode":"rules_only","allowVisionEscalation":true,)"
      R"("preprocessingVersion":"p1","pipelineVersion":"v2","autoApply":{"enabled":true,)"
      R"("rolloutPercentage":50,"minCalibratedConfidence":0.9,"minGoldSamples":3,)"
      R"("minBucketSamples":2,"maxObservedErrorRate":0.1,"calibration":{"b":1,"a":[true]}},"x":1})";
  const DataTableMeta m = parse_data_table_meta(meta_text(R"(,"extraction_profile":)" + profile));
  ASSERT_TRUE(m.extraction_profile.has_value());
  EXPECT_EQ(m.extraction_profile->pipeline_version, "v2");
  const std::string written = serialize_data_table_meta(m);
  // The percentage comes back as 50.0 because it is held as a floating-point number, the
  // calibration keys are sorted, and x is gone. The four closing braces end calibration,
  // autoApply, the profile and the whole meta, so nothing follows the profile.
  EXPECT_NE(written.find(R"("extraction_profile":{"recognitionMode":"auto",)"
                         R"("structuringMode":"rules_only","allowVisionEscalation":true,)"
                         R"("preprocessingVersion":"p1","pipelineVersion":"v2","autoApply":)"
                         R"({"enabled":true,"rolloutPercentage":50.0,)"
                         R"("minCalibratedConfidence":0.9,"minGoldSamples":3,)"
                         R"("minBucketSamples":2,"maxObservedErrorRate":0.1,)"
                         R"("calibration":{"a":[true],"b":1}}}})"),
            std::string::npos)
      << written;
  // Null is the same as no profile, but a profile that is present must be complete.
  EXPECT_FALSE(parse_data_table_meta(meta_text(R"(,"extraction_profile":null)"))
                   .extraction_profile.has_value());
  EXPECT_TRUE(read_error(meta_text(R"(,"extraction_profile":{"recognitionMode":"auto"})"))
                  .starts_with("missing field `structuringMode`"));
}

}  // namespace
}  // namespace tallow::data_table
