// The source-row index: shifting ranges over deleted sheet rows, removing a file's ranges, and the
// invalidation of extraction runs that goes with it, over the full schema with its triggers.
#include "data_table/source_rows.h"

#include <gtest/gtest.h>

#include "data_table/run_invalidation.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

// Checks the bookkeeping that ties runs of sheet rows in one table to the source files they came
// from. The fixture registers a table and three files, inserts ranges through a helper and prints
// the stored ranges as a single line for comparison. Renumbering is tried by itself first, then as
// part of removing a file's ranges, where extraction runs and confirmation requests must change as
// well. Batches and row identities are inspected although no test inserts them directly; they
// follow from inserting a range.
struct SourceRowsTest : testing::ProfileDatabaseTest {
  std::string table, a, b, c;
  SourceRowsTest() {
    testing::CatalogueBuilder catalogue(conn, profile);
    const std::string ws = catalogue.workspace("W");
    table = catalogue.file(ws, std::nullopt, "t.xlsx");
    a = catalogue.file(ws, std::nullopt, "a.pdf");
    b = catalogue.file(ws, std::nullopt, "b.pdf");
    c = catalogue.file(ws, std::nullopt, "c.pdf");
  }
  // Both ends are inclusive, so the count is end - start + 1: rows 2 to 4 make 3.
  void range(const std::string& id, const std::string& file, std::int64_t start, std::int64_t end) {
    insert_source_range(conn, {id, table, file, file + ".pdf", start, end, end - start + 1,
                               "2026-01-01T00:00:00+00:00"});
  }
  // "id:start-end/count" of every range, by start.
  std::string ranges() {
    std::string out;
    for (const SourceRange& r : read_table_source_ranges(conn, table, {"p: ", "q: ", "r: "})) {
      out += r.id + ":" + std::to_string(r.start_row) + "-" + std::to_string(r.end_row) + "/" +
             std::to_string(r.row_count) + " ";
    }
    return out;
  }
};

TEST_F(SourceRowsTest, RenumberingShiftsRangesOverDeletedRows) {
  struct Case {
    std::vector<std::int64_t> deleted;
    std::set<std::string> keep;
    std::string after;
  };
  // Deleting rows 5 and 6 leaves rb one of its three rows, now at 5, and moves rc from 8-10 up to
  // 6-8. A range listed in keep is neither shrunk nor moved, while the ranges after it still
  // shift, so rb and rc may then share rows 5-7. Rows beyond the last range change nothing.
  const Case cases[] = {
      {{}, {}, "ra:2-4/3 rb:5-7/3 rc:8-10/3 "},
      {{5, 6}, {}, "ra:2-4/3 rb:5-5/1 rc:6-8/3 "},
      {{6, 5, 6}, {}, "ra:2-4/3 rb:5-5/1 rc:6-8/3 "},  // a repeated row counts once
      {{5, 6, 7}, {}, "ra:2-4/3 rc:5-7/3 "},           // rb lost every row
      {{1}, {}, "ra:1-3/3 rb:4-6/3 rc:7-9/3 "},        // a header row shifts everything
      {{5, 6, 7}, {"rb"}, "ra:2-4/3 rb:5-7/3 rc:5-7/3 "},
      {{11, 12}, {}, "ra:2-4/3 rb:5-7/3 rc:8-10/3 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.after);
    // Each case inserts the same three ids again, so the previous ranges have to go first.
    conn.execute("DELETE FROM data_table_file_rows");
    range("ra", a, 2, 4);
    range("rb", b, 5, 7);
    range("rc", c, 8, 10);
    renumber_data_table_file_rows(conn, table, k.deleted, k.keep);
    EXPECT_EQ(ranges(), k.after);
  }
  // Removed ranges leave their stable batch historical and their row identities not current.
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_extraction_batches WHERE status = 'current'"),
            3);
  conn.execute("DELETE FROM data_table_file_rows");
  range("rb", b, 5, 7);
  renumber_data_table_file_rows(conn, table, {5, 6, 7}, {});
  EXPECT_EQ(ranges(), "");
  EXPECT_EQ(text("SELECT status FROM data_table_extraction_batches WHERE id = 'dteb_rb'"),
            "historical");
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_row_identities WHERE is_current = 1 AND "
                  "batch_id = 'dteb_rb'"),
            0);
  EXPECT_EQ(collect_source_file_ids(conn, table), std::set<std::string>{});
}

TEST_F(SourceRowsTest, RemovingAFilesRangesClosesTheGapAndInvalidatesItsRuns) {
  range("ra", a, 2, 4);
  range("rb", b, 5, 7);
  range("rc", c, 8, 10);
  // The status doubles as the run's id, since ?1 fills both. The run that is already invalidated
  // carries the time 'old', which must not be overwritten later.
  for (const char* status : {"succeeded", "failed", "invalidated"}) {
    conn.execute(
        "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id, "
        "data_table_resource_id, file_hash, meta_signature, recognition_signature, "
        "strategy_signature, pipeline_version, status, started_at, updated_at, invalidated_at) "
        "VALUES (?1, 'w', ?2, ?3, ?1, 'm', 'r', 's', 'p', ?1, 't', 't', "
        "CASE WHEN ?1 = 'invalidated' THEN 'old' END)",
        std::string(status), b, table);
  }
  // The request hangs on the succeeded run, so invalidating that run has to expire it.
  conn.execute(
      "INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, "
      "attempt_id, source_file_resource_id, data_table_resource_id, draft_json, created_at, "
      "updated_at) VALUES ('q1', 'w', 'succeeded', 'x', ?1, ?2, '{}', 't', 't')",
      b, table);
  // Immediate takes SQLite's write lock at the start; the removal then works inside the caller's
  // transaction and takes effect with its commit.
  sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
  // Rows 5 to 7 are the ones rb covers. Dropping rb and renumbering over them moves rc up by
  // three, to 5-7.
  remove_file_row_ranges(conn, {"rb"}, {{table, {5, 6, 7}}}, InvalidateRuns::Yes, {table}, b);
  tx.commit();
  EXPECT_EQ(ranges(), "ra:2-4/3 rc:5-7/3 ");
  // Two runs newly invalidated plus the one that already was.
  EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_extraction_runs WHERE status = 'invalidated'"),
            3);
  EXPECT_EQ(text("SELECT invalidated_at FROM data_table_extraction_runs WHERE id = 'invalidated'"),
            "old");
  EXPECT_EQ(text("SELECT status FROM data_table_confirmation_requests WHERE id = 'q1'"), "expired");
  // On its own (no transaction open) the invalidation commits itself; nothing is left to do.
  EXPECT_EQ(invalidate_extraction_runs_of_pair(conn, b, table, "now"), 0);
  EXPECT_TRUE(conn.is_autocommit());
}

TEST_F(SourceRowsTest, AppendIdsAreUniqueAndFileRangesReadInOrder) {
  const std::string created = "2026-01-01T00:00:00+00:00";
  // Both ids are made from the same timestamp, so something beyond the time must tell them apart.
  EXPECT_NE(append_range_id(created), append_range_id(created));
  EXPECT_EQ(append_range_id(created).rfind("fr_" + created + "_", 0), 0u);
  // File a owns two ranges with one of b between them: a file's rows need not be adjacent.
  range("r1", a, 2, 3);
  range("r2", a, 6, 7);
  range("r3", b, 4, 5);
  const std::vector<FileRowRange> scoped = read_file_row_ranges(conn, a, table);
  ASSERT_EQ(scoped.size(), 2u);
  EXPECT_EQ(scoped[0].id, "r2");  // start_row descending
  // Without a table the query is limited by file alone, and b's range still stays out.
  EXPECT_EQ(read_file_row_ranges(conn, a, std::nullopt).size(), 2u);
  EXPECT_EQ(collect_source_file_ids(conn, table), (std::set<std::string>{a, b}));
}

}  // namespace
}  // namespace tallow::data_table
