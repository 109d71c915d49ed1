// The reads of the source-row index: which tables a file fed, which files feed a table, where a
// file's rows lie, and the rows themselves read from the mirror by position.
#include <gtest/gtest.h>

#include "auto_extraction/file_associations.h"
#include "queue_fixture.h"

namespace tallow::auto_extraction {
namespace {

// Adds a source file 'src' inside 'dir' and a second table 'tbl2' to what the base fixture sets
// up.
struct FileAssociationsTest : QueueFixture {
  FileAssociationsTest() {
    add_resource("src", "file", "dir");
    add_resource("tbl2", "file", "");
    set_meta("tbl2", {{"x", ""}});
  }
  // Records that a file fed the given sheet rows of a table. The row id is put together from
  // table, file and start row, so ranges of one pair need different starts. `count` is stored as
  // given and not derived from the bounds, which lets a test write an empty range.
  void range(std::string_view table, std::string_view file, int start, int end, int count,
             std::string_view created) {
    exec(fmt::format(
        "INSERT INTO data_table_file_rows (id, data_table_resource_id, file_resource_id,"
        " file_name, start_row, end_row, row_count, created_at) VALUES ('r{}{}{}', '{}', '{}',"
        " 'f.pdf', {}, {}, {}, '{}')",
        table, file, start, table, file, start, end, count, created));
  }
  // Meta fields a (visible), b (hidden), c (grouped, stored under its path), rows 2..7.
  void mirror_with_rows() {
    // A leading '-' in a field name makes the field hidden. The path "组/c" corresponds to the
    // mirror column "组_c", the slash replaced by an underscore.
    data_table::DataTableMeta meta = meta_with("tbl", {{"a", ""}, {"-b", ""}, {"c", "注"}});
    meta.fields[2].group_id = "g";
    meta.fields[2].semantic_path = "组/c";
    meta.data_end_row = 7;
    {
      auto conn = db.lock();
      data_table::save_data_table_meta(*conn, "tbl", meta);
    }
    // Six rows stand for sheet rows 2 to 7. The columns have no declared type, so SQLite keeps
    // each value as written: a null, an integer, fractional and whole reals, and text, to show how
    // each is turned into a string.
    exec(R"sql(CREATE TABLE data_tbl (a, b, "组_c");
INSERT INTO data_tbl VALUES (NULL, 1, 'r2'), (42, 1, 'r3'), (2.5, 1, 'r4'), (3.0, 1, 'r5'),
  ('x', 1, 'r6'), ('y', 1, 'r7');)sql");
  }
};

// The ranges of one table are added up and dated by the newest: 'tbl' gets 2 + 1 = 3 rows and
// 2026-01-02. Were the empty range counted, 'tbl2' would carry 2026-01-09.
TEST_F(FileAssociationsTest, TablesAFileFedNewestFirst) {
  range("tbl", "src", 2, 3, 2, "2026-01-02");
  range("tbl", "src", 5, 5, 1, "2026-01-01");
  range("tbl2", "src", 2, 2, 1, "2026-01-03");
  range("tbl2", "src", 4, 3, 0, "2026-01-09");  // no rows: ignored
  exec("UPDATE resources SET deleted_at = 't' WHERE id = 'src'");  // still answered
  EXPECT_EQ(json::to_text(list_file_data_tables(db, "src")),
            R"([{"data_table_resource_id":"tbl2","data_table_name":"tbl2","workspace_id":"ws",)"
            R"("row_count":1,"last_extracted_at":"2026-01-03"},)"
            R"({"data_table_resource_id":"tbl","data_table_name":"t.xlsx","workspace_id":"ws",)"
            R"("row_count":3,"last_extracted_at":"2026-01-02"}])");
  // A recycled table drops out of the answer, whereas the recycled file above did not stop it.
  exec("UPDATE resources SET deleted_at = 't' WHERE id = 'tbl2'");
  EXPECT_EQ(list_file_data_tables(db, "src").size(), 1u);
  EXPECT_TRUE(list_file_data_tables(db, "").empty());
}

TEST_F(FileAssociationsTest, SourceFilesOfATableWithTheirStatus) {
  // Entered with the later rows first: the answer is ordered by start row, so the range from row 2
  // comes back as files[0].
  range("tbl", "src", 5, 6, 2, "2026-01-01");
  range("tbl", "src", 2, 3, 2, "2026-01-02");
  add_resource("gone", "file", "");
  range("tbl", "gone", 8, 8, 1, "2026-01-03");
  // The file is gone for good and its source record with it; its range stays.
  exec("PRAGMA foreign_keys = OFF; DELETE FROM resources WHERE id = 'gone';"
       " DELETE FROM data_table_file_sources WHERE file_resource_id = 'gone';"
       " PRAGMA foreign_keys = ON;");
  const auto files = list_data_table_source_files(db, "tbl");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(json::to_text(files[0]),
            R"({"fileResourceId":"src","fileName":"f.pdf","workspaceId":"ws",)"
            R"("sourceStatus":"active","startRow":2,"endRow":3,"rowCount":2,)"
            R"("lastExtractedAt":"2026-01-02"})");
  // With the resource row deleted there is no workspace to report, but the range is still listed.
  EXPECT_EQ(files[2].workspace_id, std::nullopt);
  EXPECT_EQ(files[2].source_status, "active");
  // Without source records the status follows the file's own resource row: a recycled file reads
  // as recoverable, while the deleted one above read as active.
  exec("DELETE FROM data_table_file_sources; UPDATE resources SET deleted_at = 't' WHERE id = 'src'");
  EXPECT_EQ(list_data_table_source_files(db, "tbl")[0].source_status, "recoverable");
  exec("UPDATE resources SET deleted_at = 't' WHERE id = 'tbl'");
  EXPECT_TRUE(list_data_table_source_files(db, "tbl").empty());
}

TEST_F(FileAssociationsTest, RowRangesCountFromTheFirstDataRow) {
  // Takes the meta of 'tbl2' away, so its first data row has to come from the default, row 2.
  exec("UPDATE file_recognition_results SET data_table_meta = NULL WHERE file_id = 'tbl2'");
  range("tbl", "src", 3, 4, 2, "c1");
  range("tbl", "src", 1, 1, 1, "c2");
  range("tbl2", "src", 3, 4, 2, "c3");
  {
    data_table::DataTableMeta meta = meta_with("tbl", {{"a", ""}});
    meta.data_start_row = 3;
    auto conn = db.lock();
    data_table::save_data_table_meta(*conn, "tbl", meta);
  }
  // Positions are sheet row minus first data row plus one. For 'tbl', whose data starts at row 3,
  // rows 3 to 4 become 1 to 2; row 1 would give -1 and is raised to 1. For 'tbl2', rows 3 to 4
  // become 2 to 3. Within a table the lower start row comes first.
  EXPECT_EQ(json::to_text(get_data_table_rows_by_file(db, "src", std::nullopt)),
            R"({"fileResourceId":"src","associations":[)"
            R"({"dataTableResourceId":"tbl","dataTableName":"t.xlsx","dataRowStart":1,)"
            R"("dataRowEnd":1,"rowCount":1,"fileName":"f.pdf","createdAt":"c2"},)"
            R"({"dataTableResourceId":"tbl","dataTableName":"t.xlsx","dataRowStart":1,)"
            R"("dataRowEnd":2,"rowCount":2,"fileName":"f.pdf","createdAt":"c1"},)"
            R"({"dataTableResourceId":"tbl2","dataTableName":"tbl2","dataRowStart":2,)"
            R"("dataRowEnd":3,"rowCount":2,"fileName":"f.pdf","createdAt":"c3"}]})");
  EXPECT_EQ(get_data_table_rows_by_file(db, "src", std::string("tbl2")).associations.size(), 1u);
}

TEST_F(FileAssociationsTest, ExtractedRowsComeFromTheMirrorByPosition) {
  // Throws whenever the profile directory is asked for, so rows that do come back cannot have been
  // read from a workbook.
  const ProfileDir no_profile = []() -> std::filesystem::path { throw Error("no profile"); };
  // No range links the file to the table yet: only the table id is echoed, and the rest is null or
  // empty.
  EXPECT_EQ(json::to_text(get_file_extracted_rows(no_profile, db, "src", "tbl")),
            R"({"data_table_resource_id":"tbl","data_table_name":null,"workspace_id":null,)"
            R"("fields":[],"rows":[]})");
  mirror_with_rows();
  range("tbl", "src", 5, 7, 3, "c1");
  range("tbl", "src", 2, 3, 2, "c2");
  range("tbl", "src", 1, 2, 2, "c3");  // starts before the data: left out
  // Sheet row 5 is the fourth mirror row, 'r5'. Row 4 is in neither usable range and stays out.
  // The null comes back as an empty string and 3.0 as "3". Hidden field b is dropped, yet c keeps
  // column letter C. The field ids are read back from the stored meta because the test does not
  // set them.
  EXPECT_EQ(json::to_text(get_file_extracted_rows(no_profile, db, "src", "tbl")),
            R"({"data_table_resource_id":"tbl","data_table_name":"t.xlsx","workspace_id":"ws",)"
            R"("fields":[{"fieldId":")" +
                text("SELECT json_extract(data_table_meta, '$.fields[0].field_id') FROM"
                     " file_recognition_results WHERE file_id = 'tbl'") +
                R"(","name":"a","columnLetter":"A","fieldType":"text","comment":null},)"
                R"({"fieldId":")" +
                text("SELECT json_extract(data_table_meta, '$.fields[2].field_id') FROM"
                     " file_recognition_results WHERE file_id = 'tbl'") +
                R"(","name":"c","columnLetter":"C","fieldType":"text","comment":"注"}],)"
                R"("rows":[{"row_number":2,"values":{"a":"","c":"r2"}},)"
                R"({"row_number":3,"values":{"a":"42","c":"r3"}},)"
                R"({"row_number":5,"values":{"a":"3","c":"r5"}},)"
                R"({"row_number":6,"values":{"a":"x","c":"r6"}},)"
                R"({"row_number":7,"values":{"a":"y","c":"r7"}}]})");
  // With a row less in the mirror than the sheet range, positions no longer name sheet rows:
  // the workbook is read instead, and with no profile to find it in, no rows come.
  exec("DELETE FROM data_tbl WHERE a = 'x'");
  EXPECT_TRUE(get_file_extracted_rows(no_profile, db, "src", "tbl").rows.empty());
  // The fields come from the meta, so they are listed even when no row can be read.
  EXPECT_EQ(get_file_extracted_rows(no_profile, db, "src", "tbl").fields.size(), 2u);
  // Every field hidden: nothing to show and nothing read.
  {
    data_table::DataTableMeta meta = meta_with("tbl", {{"-a", ""}});
    meta.data_end_row = 7;
    auto conn = db.lock();
    data_table::save_data_table_meta(*conn, "tbl", meta);
  }
  const FileExtractedRows hidden = get_file_extracted_rows(no_profile, db, "src", "tbl");
  EXPECT_TRUE(hidden.fields.empty());
  EXPECT_TRUE(hidden.rows.empty());
}

}  // namespace
}  // namespace tallow::auto_extraction
