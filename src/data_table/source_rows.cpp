/*
 * Maintains the index that ties ranges of sheet rows to the source files they came from.
 * remove_file_row_ranges drives the larger operation: it deletes a file's ranges, renumbers what
 * remains in each table and, on request, invalidates the file's extraction runs. Renumbering
 * expects deleted row numbers as they stood before the deletion, the same numbering the stored
 * ranges still use. The multi-step functions rely on the caller's transaction to keep their
 * statements together.
 */
#include "data_table/source_rows.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/time.h"
#include "data_table/run_invalidation.h"
#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

namespace {

// The order is bound to read_source_range, which reads these columns by position 0 to 7; change
// both together.
constexpr std::string_view kRangeColumns =
    "id, data_table_resource_id, file_resource_id, file_name, start_row, end_row, row_count, "
    "created_at";

SourceRange read_source_range(sqlite::Statement& s) {
  return SourceRange{s.get<std::string>(0),  s.get<std::string>(1),  s.get<std::string>(2),
                     s.get<std::string>(3),  s.get<std::int64_t>(4), s.get<std::int64_t>(5),
                     s.get<std::int64_t>(6), s.get<std::string>(7)};
}

// Rows below `row` in the sorted list.
std::int64_t count_below(const std::vector<std::int64_t>& sorted, std::int64_t row) {
  return std::lower_bound(sorted.begin(), sorted.end(), row) - sorted.begin();
}
// Unlike count_below this includes `row` itself: in {3, 5, 9}, count_below gives 1 for 5 and this
// gives 2.
std::int64_t count_up_to(const std::vector<std::int64_t>& sorted, std::int64_t row) {
  return std::upper_bound(sorted.begin(), sorted.end(), row) - sorted.begin();
}

}  // namespace

void for_each_readable_row(sqlite::Statement& stmt,
                           const std::function<void(sqlite::Statement&)>& read) {
  while (true) {
    try {
      // A failed step looks to the caller like the end of the rows: those read so far stay, and no
      // error is reported.
      if (!stmt.step()) return;
    } catch (const sqlite::SqliteError&) {
      return;
    }
    try {
      // Only Error is swallowed; something like std::bad_alloc from `read` still reaches the
      // caller.
      read(stmt);
    } catch (const Error&) {
      // skipped
    }
  }
}

std::string append_range_id(std::string_view created_at) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // Both parts are clamped at 0 for a clock set before the epoch. With 10 seconds and 7
  // nanoseconds the suffix is 10007. The nanosecond part can far exceed 1000, so the suffix is
  // neither a time to parse nor a key to sort by.
  const std::int64_t s = std::max<std::int64_t>(0, seconds.count());
  const std::int64_t ns = std::max<std::int64_t>(0, nanos.count());
  return fmt::format("fr_{}_{}", created_at, s * 1000 + ns);
}

void insert_source_range(sqlite::Connection& conn, const SourceRange& r,
                         std::string_view prefix) {
  with_sql_error_prefix(prefix, [&] {
    conn.execute(
        "INSERT INTO data_table_file_rows (id, data_table_resource_id, file_resource_id, "
        "file_name, start_row, end_row, row_count, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        r.id, r.data_table_resource_id, r.file_resource_id, r.file_name, r.start_row, r.end_row,
        r.row_count, r.created_at);
  });
}

std::set<std::string> collect_source_file_ids(sqlite::Connection& conn,
                                              std::string_view data_table_id) {
  // Held in an optional so that it can be created inside the prefixed lambda and still be used by
  // the later steps.
  std::optional<sqlite::Statement> stmt;
  with_sql_error_prefix("prepare 来源文件查询失败: ", [&] {
    stmt.emplace(
        conn.prepare("SELECT DISTINCT file_resource_id FROM data_table_file_rows "
                     "WHERE data_table_resource_id = ?1"));
  });
  // Only the binding falls under this text. SQLite starts running the query at the first step, so
  // execution errors carry the reading text below.
  with_sql_error_prefix("query 来源文件失败: ", [&] { stmt->bind(1, data_table_id); });
  std::set<std::string> ids;
  with_sql_error_prefix("读取来源文件失败: ", [&] {
    while (stmt->step()) ids.insert(stmt->get<std::string>(0));
  });
  return ids;
}

std::vector<FileRowRange> read_file_row_ranges(sqlite::Connection& conn,
                                               std::string_view file_resource_id,
                                               const std::optional<std::string>& data_table_id) {
  std::optional<sqlite::Statement> stmt;
  with_sql_error_prefix("prepare 查询行来源失败: ", [&] {
    // The two queries differ in their parameters: ?2 exists only when a table is given, and
    // binding an index a statement lacks is an error in SQLite, hence the matching test before the
    // second bind.
    stmt.emplace(conn.prepare(
        data_table_id ? "SELECT id, data_table_resource_id, start_row, end_row\n"
                        "             FROM data_table_file_rows\n"
                        "             WHERE file_resource_id = ?1 AND data_table_resource_id = ?2\n"
                        "             ORDER BY start_row DESC"
                      : "SELECT id, data_table_resource_id, start_row, end_row\n"
                        "             FROM data_table_file_rows\n"
                        "             WHERE file_resource_id = ?1\n"
                        "             ORDER BY data_table_resource_id, start_row DESC"));
  });
  with_sql_error_prefix("query 行来源失败: ", [&] {
    stmt->bind(1, file_resource_id);
    if (data_table_id) stmt->bind(2, *data_table_id);
  });
  std::vector<FileRowRange> ranges;
  for_each_readable_row(*stmt, [&](sqlite::Statement& s) {
    ranges.push_back({s.get<std::string>(0), s.get<std::string>(1), s.get<std::int64_t>(2),
                      s.get<std::int64_t>(3)});
  });
  return ranges;
}

std::vector<SourceRange> read_table_source_ranges(sqlite::Connection& conn,
                                                  std::string_view data_table_id,
                                                  const RangeReadTexts& texts) {
  std::optional<sqlite::Statement> stmt;
  with_sql_error_prefix(texts.prepare, [&] {
    stmt.emplace(conn.prepare(
        fmt::format("SELECT {} FROM data_table_file_rows WHERE data_table_resource_id = ?1 "
                    "ORDER BY start_row, id",
                    kRangeColumns)));
  });
  with_sql_error_prefix(texts.query, [&] { stmt->bind(1, data_table_id); });
  std::vector<SourceRange> ranges;
  // Strict, unlike read_file_row_ranges: the first unreadable row throws. Renumbering writes from
  // this list, and a range skipped silently would keep its old row numbers.
  with_sql_error_prefix(texts.read, [&] {
    while (stmt->step()) ranges.push_back(read_source_range(*stmt));
  });
  return ranges;
}

void renumber_data_table_file_rows(sqlite::Connection& conn, std::string_view data_table_id,
                                   const std::vector<std::int64_t>& deleted_rows,
                                   const std::set<std::string>& keep) {
  if (deleted_rows.empty()) return;
  // Duplicates must go because the counts below are shifts: {7, 3, 7} has to become {3, 7}, or
  // ranges after row 7 would move up by three instead of two.
  std::vector<std::int64_t> sorted = deleted_rows;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  // The ranges are read in full before the first write, so changing start_row cannot disturb a
  // query still ordered by it.
  const std::vector<SourceRange> ranges = read_table_source_ranges(
      conn, data_table_id,
      {"prepare 重排来源行号失败: ", "query 重排来源行号失败: ", "读取来源行号失败: "});
  for (const SourceRange& r : ranges) {
    if (keep.contains(r.id)) continue;
    // Take range 5 to 10 with 6 rows and deleted rows {2, 7, 12}: `above` is 1, `through_end` 2
    // and `inside` 1. The start moves by `above` to 4, the end by `through_end` to 8, and 5 rows
    // remain. Row 12 lies past the range and has no effect.
    const std::int64_t above = count_below(sorted, r.start_row);
    const std::int64_t through_end = count_up_to(sorted, r.end_row);
    const std::int64_t inside = through_end - above;
    // Emptiness is judged by the stored row_count, not by the span. Range 5 to 6 with 2 rows goes
    // when both are deleted; a range stored with 0 rows goes on any renumbering.
    if (r.row_count <= inside) {
      with_sql_error_prefix("清理空来源行范围失败: ", [&] {
        conn.execute("DELETE FROM data_table_file_rows WHERE id = ?1", r.id);
      });
      continue;
    }
    // Deletions entirely below the range leave its numbers as they are, so no update is issued.
    if (above == 0 && inside == 0) continue;
    with_sql_error_prefix("更新来源行号失败: ", [&] {
      conn.execute(
          "UPDATE data_table_file_rows SET start_row = ?1, end_row = ?2, row_count = ?3 "
          "WHERE id = ?4",
          r.start_row - above, r.end_row - through_end, r.row_count - inside, r.id);
    });
  }
}

void remove_file_row_ranges(
    sqlite::Connection& conn, const std::vector<std::string>& range_ids,
    const std::map<std::string, std::vector<std::int64_t>>& deleted_rows_by_table,
    InvalidateRuns invalidate, const std::vector<std::string>& invalidate_tables,
    std::string_view file_resource_id) {
  const std::set<std::string> removed(range_ids.begin(), range_ids.end());
  // Comes before renumbering, which reads its ranges back from the table, so the removed ones are
  // neither shifted nor counted. An id that matches nothing is no error.
  for (const std::string& id : range_ids) {
    with_sql_error_prefix("删除行来源记录失败: ", [&] {
      conn.execute("DELETE FROM data_table_file_rows WHERE id = ?1", id);
    });
  }
  // Row numbers are local to each table's sheet, so every table is renumbered with its own list;
  // an empty list changes nothing.
  for (const auto& [table, rows] : deleted_rows_by_table) {
    renumber_data_table_file_rows(conn, table, rows, removed);
  }
  if (invalidate == InvalidateRuns::No) return;
  // Taken once, so the runs of all the tables in this call carry the same invalidation time.
  const std::string now = base::now_rfc3339_utc();
  for (const std::string& table : invalidate_tables) {
    // Joins the caller's open transaction. The tables come from their own list, so a table can
    // have runs invalidated without having rows renumbered.
    invalidate_extraction_runs_of_pair(conn, file_resource_id, table, now);
  }
}

}  // namespace tallow::data_table
