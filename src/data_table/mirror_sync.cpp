/*
 * Keeps a SQLite table in step with the data rows of an Excel workbook. A full sync stamps the
 * file, compares size and content hash with the stored sync-meta row, and on a difference parses
 * the workbook, settles the columns with help from the stored meta, and rebuilds the table and
 * that row in one transaction. An append instead inserts given rows into the existing table and
 * then renews the same row. Both paths must derive column names in the same way and bind values in
 * column order. They share the stamp, which has to be taken before a parse but after an append's
 * inserts.
 */
#include "data_table/mirror_sync.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/hash.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/decimal.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "data_table/sql_error_prefix.h"
#include "db/data_table_names.h"
#include "sqlite/identifier.h"

namespace tallow::data_table {

namespace {

// Returned when size and content hash match; despite the wording, the last-write second plays no
// part in that decision.
constexpr std::string_view kSkipReason = "mtime 未变,跳过同步";
// The text of a last-write time before 1970.
constexpr std::string_view kTimeBeforeEpoch = "second time provided was later than self";

void warn(std::string_view text) { base::write_stderr_line(std::string(text) + "\n"); }

// What the mirror was built from. The content hash decides whether the workbook changed: two
// saves of the same size within one second share the last-write second and size. The second and
// size are stored beside it as before.
struct FileStamp {
  // Stored in xlsx_mtime, but not compared by the skip test in sync_xlsx_to_sqlite.
  std::int64_t mtime = 0;  // whole seconds since 1970
  std::int64_t size = 0;
  std::string sha256;  // of the whole file; empty in a row written before the hash was kept
};

// The workbook's last-write second, size and content hash, read in that order, so the hash is
// never of an older file than the stat and never of a newer one than a parse that follows;
// `metadata_prefix` starts a failure to stat or read it.
FileStamp stamp_of(const std::filesystem::path& path, const std::string& metadata_prefix) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Error(metadata_prefix + base::os_error_text(errno));
  // A file dated before 1970 fails the whole call here, so a negative second never reaches the
  // sync-meta row.
  if (st.st_mtim.tv_sec < 0) throw Error("mtime 转换失败: " + std::string(kTimeBeforeEpoch));
  FileStamp stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::int64_t>(st.st_size), {}};
  try {
    stamp.sha256 = base::compute_file_sha256(path);
  } catch (const Error& e) {
    throw Error(metadata_prefix + e.text());
  }
  return stamp;
}

// Replaces the sync-meta row, stamped with the current time. Throws "更新 sync_meta 失败: …".
void write_data_table_sync_meta(sqlite::Connection& conn, std::string_view resource_id,
                                const FileStamp& stamp, std::int64_t row_count) {
  // The row is written whole, so callers pass a complete row count and not an increment: the
  // rebuild gives the parser's count, the append the stored count plus the rows it added.
  with_sql_error_prefix("更新 sync_meta 失败: ", [&] {
    conn.execute(
        "INSERT OR REPLACE INTO data_table_sync_meta"
        " (file_id, last_synced_at, row_count, xlsx_mtime, xlsx_size, xlsx_sha256)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        resource_id, base::now_rfc3339_utc(), row_count, stamp.mtime, stamp.size, stamp.sha256);
  });
}

// Parameter indexes start at 1 in SQLite, hence the i + 1 at the callers, while the result columns
// read through get start at 0.
void bind_value(sqlite::Statement& stmt, int index, const MirrorValue& value) {
  std::visit([&](const auto& v) { stmt.bind(index, v); }, value);
}

// The INSERT of one mirror row: "INSERT INTO "t" ("a", "b") VALUES (?, ?)".
std::string insert_sql(std::string_view table, const std::vector<std::string>& columns) {
  // SQLite cannot bind identifiers, so the table and column names are quoted into the text; values
  // stay as placeholders whose order is that of `columns`.
  std::string sql = "INSERT INTO " + sqlite::quote_identifier(table) + " (";
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      sql += ", ";
      values += ", ";
    }
    sql += sqlite::quote_identifier(columns[i]);
    values += '?';
  }
  return sql + ") VALUES (" + values + ")";
}

// The initialisers are positional and must follow the member order of ParsedColumn.
ParsedColumn column_from_field(const MetaField& f) {
  return ParsedColumn{f.name,        f.column,        f.type,           f.comment,       f.group_id,
                      f.group_label, f.semantic_path, f.header_rowspan, f.header_colspan};
}

// The stale-hint case: the workbook already has a single leaf header row with the meta's names
// while the meta still declares groups.
bool hint_is_stale(const DataTableMeta& meta, const std::optional<ParsedWorkbook>& parsed) {
  // Without a first parse there is nothing to hold against the meta, so the hint stands.
  if (!parsed || parsed->sheet.header_rows != 1) return false;
  const std::vector<ParsedColumn>& columns = parsed->sheet.columns;
  if (columns.size() != meta.fields.size()) return false;
  bool grouped = false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (meta.fields[i].group_id) grouped = true;
    if (meta.fields[i].name != columns[i].name) return false;
  }
  // Equal names alone do not make the hint stale: a two-row meta in which every field spans both
  // rows has no group, and its hint is kept.
  return grouped;
}

// The only hint that can come out is 2: smaller values return early, and has_two_row_group_layout
// refuses larger ones.
std::optional<std::uint32_t> header_rows_hint(const std::optional<DataTableMeta>& meta,
                                              const std::optional<ParsedWorkbook>& parsed) {
  if (!meta || meta->header_rows < 2) return std::nullopt;
  if (!has_two_row_group_layout(*meta)) {
    warn(fmt::format(
        "sync_xlsx_to_sqlite: sidecar header_rows={} 但表头布局元数据不完整或不受支持，忽略 hint "
        "并按 XLSX 检测",
        meta->header_rows));
    return std::nullopt;
  }
  if (hint_is_stale(*meta, parsed)) {
    warn(
        "sync_xlsx_to_sqlite: 物理 XLSX 已是单行叶子表头，但 sidecar 仍声明两行分组；忽略过期 "
        "hint");
    return std::nullopt;
  }
  return meta->header_rows;
}

// Takes either the parsed columns or the meta's fields as a whole, never a mixture. With 3 parsed
// columns against 4 fields the fields win, whatever `sidecar` says; with 5 against 4 the
// workbook's columns stay; with 4 against 4 the fields win only under Keep, with a supported
// layout and equal column letters throughout.
void choose_columns(const DataTableMeta& meta, SidecarColumns sidecar,
                    std::vector<ParsedColumn>& columns) {
  bool replace = false;
  if (columns.size() < meta.fields.size()) {
    warn(
        fmt::format("sync_xlsx_to_sqlite: parse 结果 {} 列 < meta {} 列,可能 read_merged_cells "
                    "失败导致纵向合并字段丢失,用 meta.fields 重建镜像表列定义",
                    columns.size(), meta.fields.size()));
    replace = true;
  } else if (sidecar == SidecarColumns::Keep && has_two_row_group_layout(meta) &&
             columns.size() == meta.fields.size()) {
    replace = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // One differing letter means the meta describes other positions than the workbook, so the
      // parsed columns are kept.
      if (meta.fields[i].column != columns[i].column) replace = false;
    }
  }
  if (!replace) return;
  columns.clear();
  for (const MetaField& f : meta.fields) columns.push_back(column_from_field(f));
}

std::uint64_t column_index(std::string_view letters) {
  try {
    return parse_excel_column_letters(letters);
  } catch (const Error&) {
    return 0;
  }
}

// Writes the data rows of the grid into the freshly created table.
void insert_rows(sqlite::Connection& conn, const ParsedWorkbook& parsed, std::string_view table,
                 const std::vector<ParsedColumn>& columns,
                 const std::vector<std::string>& sql_names) {
  const ParsedDataSheet& sheet = parsed.sheet;
  const SheetRange& grid = parsed.grid;
  std::vector<std::uint64_t> indexes;
  indexes.reserve(columns.size());
  for (const ParsedColumn& c : columns) indexes.push_back(column_index(c.column));

  // Prepared at the first row that is stored and then reused; a sheet without such rows prepares
  // nothing. Preparing inside the lambda gives a failure the same row number prefix as a failed
  // insert.
  std::optional<sqlite::Statement> insert;
  for (std::uint64_t r = 0; r < grid.height(); ++r) {
    // Sheet rows count from 1 and grid rows from 0. With header_row 2 and data_start_row 3, r = 0
    // and 1 are skipped and r = 2 is the first row considered.
    const std::uint64_t number = r + 1;
    if (number <= sheet.header_row || number < sheet.data_start_row) continue;
    if (number > sheet.data_end_row) break;
    const RowCells row = grid_row(grid, r);
    if (is_non_data_row(row) || is_blank_row(row)) continue;
    with_sql_error_prefix(fmt::format("INSERT 失败(行 {}): ", number), [&] {
      if (!insert) insert = conn.prepare(insert_sql(table, sql_names));
      insert->reset();
      // Every parameter is bound for each row, NULL included, so no value of the previous row can
      // remain in the reused statement.
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const Cell* cell = nullptr;
        // A column may lie beyond the grid, for instance index 3 in a grid of width 3; it is
        // stored as NULL instead of being read out of range.
        if (indexes[i] < grid.width()) {
          const Cell& found = grid.at(r, indexes[i]);
          if (found.kind != CellKind::Empty) cell = &found;
        }
        bind_value(*insert, static_cast<int>(i + 1), cell_to_mirror_value(cell, columns[i].type));
      }
      insert->raw_execute();
    });
  }
}

// Drops and recreates the mirror, fills it and stores the stamp it was built from, all in one
// transaction (a savepoint inside the caller's, when one is open).
void rebuild_mirror(sqlite::Connection& conn, std::string_view resource_id, std::string_view table,
                    const ParsedWorkbook& parsed, const std::vector<ParsedColumn>& columns,
                    const FileStamp& stamp) {
  // Outside a caller's transaction the write lock is taken first (sqlite/transaction.h).
  std::optional<sqlite::Transaction> writer;
  // Declared after `writer` and so destroyed before it: when something below throws, the inner
  // savepoint ends before the transaction around it.
  std::optional<sqlite::Savepoint> tx;
  with_sql_error_prefix("开启事务失败: ", [&] {
    if (conn.is_autocommit()) writer.emplace(conn, sqlite::Behavior::Immediate);
    tx.emplace(conn, "mirror_rebuild");
  });
  // Checked before the DROP, so a name outside the mirror prefix can never cost another table its
  // data.
  if (!table.starts_with("data_")) throw Error("镜像表名必须以 data_ 开头");
  // SQLite undoes DROP and CREATE with the transaction, so a later failure brings back the old
  // table and its rows.
  with_sql_error_prefix("DROP 旧镜像表失败: ", [&] {
    conn.execute_batch("DROP TABLE IF EXISTS " + sqlite::quote_identifier(table));
  });

  std::vector<std::string> sql_names;
  std::set<std::string, std::less<>> seen;
  std::string definitions;
  for (const ParsedColumn& c : columns) {
    std::string name =
        sanitize_mirror_column_name(mirror_source_label(c.name, c.group_id, c.semantic_path));
    // Different headers can end up as the same sanitized name. Catching that here lets the error
    // name the field, which the CREATE failure would not.
    if (seen.contains(name)) {
      throw Error("DUPLICATE_SQL_COLUMN: 字段 '" + c.name + "' 生成了重复的 SQLite 列名 '" + name +
                  "'");
    }
    seen.insert(name);
    if (!definitions.empty()) definitions += ", ";
    definitions += sqlite::quote_identifier(name);
    definitions += ' ';
    definitions += mirror_column_type(c.type);
    // Moved only now because the definition above still reads the name. The order matches
    // `columns`, on which the binding in insert_rows relies.
    sql_names.push_back(std::move(name));
  }
  const std::string create =
      "CREATE TABLE " + sqlite::quote_identifier(table) + " (" + definitions + ")";
  try {
    conn.execute_batch(create);
  } catch (const sqlite::SqliteError& e) {
    throw Error("CREATE 镜像表失败: " + create + " - " + e.text());
  }
  insert_rows(conn, parsed, table, columns, sql_names);
  // Written in the same transaction as the rows, so a stamp is never stored for a mirror that was
  // not completed.
  write_data_table_sync_meta(conn, resource_id, stamp,
                             static_cast<std::int64_t>(parsed.sheet.data_row_count));
  with_sql_error_prefix("提交镜像事务失败: ", [&] {
    // The savepoint is nested in `writer` and is released first. Inside a caller's transaction
    // there is no `writer`, and the rebuild becomes permanent only when the caller commits.
    tx->release();
    if (writer) writer->commit();
  });
}

// Pads to four digits and signs years outside 0 to 9999: 12 gives "0012", 10000 gives "+10000" and
// -5 gives "-0005".
std::string format_year(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("+{:04}", year);
}

}  // namespace

std::string format_serial_date_time(double v, std::string_view field_type) {
  if (v == 0) return {};
  // Below 1 there is no date, so the field type is ignored: 0.75 is 64800 seconds, "18:00:00". The
  // hour is taken modulo 24 because 0.999999 rounds up to 86400 seconds, which gives "00:00:00".
  if (v < 1) {
    const long long s = std::llround(v * 86400.0);
    return fmt::format("{:02}:{:02}:{:02}", s / 3600 % 24, s / 60 % 60, s % 60);
  }
  // A serial holds a time of day only to about a microsecond: 14:30 is a hair below it, so the
  // seconds are taken after rounding to the millisecond.
  const double seconds = std::trunc(std::round((v - 25569.0) * 86400.0 * 1000.0) / 1000.0);
  // 25569 is the serial of 1970-01-01, so `seconds` counts from the Unix epoch: 45292.5 gives
  // 1704110400, which is 2024-01-01 12:00:00.
  std::int64_t t = 0;
  // Converting a double outside the int64 range is undefined in C++, so huge values are clamped
  // just below 2^63 and then fall to the year check. No lower clamp is needed, as v is at least 1
  // here. NaN leaves t at 0.
  if (seconds >= 9.2e18) {
    t = std::numeric_limits<std::int64_t>::max();
  } else if (!std::isnan(seconds)) {
    t = static_cast<std::int64_t>(seconds);
  }
  std::int64_t day = t / 86400;
  std::int64_t time_of_day = t % 86400;
  // Division truncates towards zero, so times before 1970 need a step back: 25568.75 gives t =
  // -21600, day 0 and remainder -21600, corrected to day -1 and 64800, which is 1969-12-31
  // 18:00:00.
  if (time_of_day < 0) {
    time_of_day += 86400;
    --day;
  }
  const base::CivilDate date = base::civil_from_days(day);
  // The calendar's range: about 262,000 years either side of year 0.
  if (date.year < -262143 || date.year > 262142) return {};
  const std::string ymd =
      fmt::format("{}-{:02}-{:02}", format_year(date.year), date.month, date.day);
  const std::string hms =
      fmt::format("{:02}:{:02}:{:02}", time_of_day / 3600, time_of_day / 60 % 60, time_of_day % 60);
  if (field_type == "datetime") return ymd + " " + hms;
  if (field_type == "date") return ymd;
  if (field_type == "time") return hms;
  return ymd + "T" + hms;
}

// Numeric fields get doubles where the cell allows it, and other fields get text. An error cell
// becomes NULL, just like an empty one.
MirrorValue cell_to_mirror_value(const Cell* cell, std::string_view field_type) {
  if (cell == nullptr) return nullptr;
  const bool numeric = is_numeric_field_type(field_type);
  switch (cell->kind) {
    case CellKind::Empty:
    case CellKind::Error:
      return nullptr;
    case CellKind::Int:
      if (numeric) return static_cast<double>(cell->integer);
      return std::to_string(cell->integer);
    case CellKind::Float:
      if (numeric) return cell->number;
      return docparse::format_decimal(cell->number);
    case CellKind::String:
      // Text in a numeric field is trimmed only for the attempt to parse it: " 12.5 " is stored as
      // 12.5, while "n/a" is kept as the text it was.
      if (numeric) {
        if (const auto v = parse_decimal_number(base::trim(cell->text))) return *v;
      }
      return cell->text;
    case CellKind::Bool:
      if (numeric) return cell->boolean ? 1.0 : 0.0;
      return std::string(cell->boolean ? "true" : "false");
    case CellKind::DateTime:
      // Stays text even in a numeric field, and a serial of 0 is stored as the empty text, not as
      // NULL.
      return format_serial_date_time(cell->number, field_type);
    case CellKind::DateTimeIso:
    case CellKind::DurationIso:
      return cell->text;
  }
  return nullptr;
}

// Blank text becomes NULL and other text is trimmed. A number or boolean word that is not
// recognised is kept as text, so no input is refused or lost.
MirrorValue cell_text_to_mirror_value(std::string_view text, std::string_view field_type) {
  const std::string_view t = base::trim(text);
  if (t.empty()) return nullptr;
  if (is_numeric_field_type(field_type)) {
    if (const auto v = parse_decimal_number(t)) return *v;
    return std::string(t);
  }
  if (field_type == "boolean") {
    // Lowercasing first lets "TRUE" and "Yes" match the word lists.
    const std::string lower = base::to_lower(t);
    for (const std::string_view yes : {"1", "true", "yes", "是", "√", "✓"}) {
      if (lower == yes) return std::int64_t{1};
    }
    for (const std::string_view no : {"0", "false", "no", "否", "×", "✗"}) {
      if (lower == no) return std::int64_t{0};
    }
  }
  return std::string(t);
}

bool has_two_row_group_layout(const DataTableMeta& meta) {
  // A single header row is accepted without looking at the fields.
  if (meta.header_rows == 1) return true;
  if (meta.header_rows != 2 || meta.fields.empty()) return false;
  const std::string* current = nullptr;  // the open group's id
  // Ids of groups already left behind; meeting one again means the group is not contiguous. A, A,
  // B passes, while A, B, A fails at the third field because B closed A. The views point into
  // `meta`, which outlives them.
  std::set<std::string_view> closed;
  const auto filled = [](const std::optional<std::string>& t) {
    return t && !base::trim(*t).empty();
  };
  for (const MetaField& f : meta.fields) {
    if (!f.group_id) {
      // A field without a group also ends the open one, so A, none, A is refused too.
      if (current != nullptr) closed.insert(*current);
      current = nullptr;
      if (f.header_rowspan != 2u) return false;
      continue;
    }
    if (closed.contains(*f.group_id)) return false;
    if (current == nullptr || *current != *f.group_id) {
      if (current != nullptr) closed.insert(*current);
      current = &*f.group_id;
    }
    if (!filled(f.group_label) || !filled(f.semantic_path)) return false;
  }
  return true;
}

std::int64_t load_mirror_row_count(sqlite::Connection& conn, std::string_view resource_id) {
  return with_sql_error_prefix("查询 row_count 失败: ", [&] {
    return conn
        .query_optional(
            "SELECT row_count FROM data_table_sync_meta WHERE file_id = ?",
            [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, resource_id)
        .value_or(0);
  });
}

MirrorSyncOutcome sync_xlsx_to_sqlite(sqlite::Connection& conn, const std::filesystem::path& path,
                                      std::string_view resource_id, MirrorRebuild rebuild,
                                      SidecarColumns sidecar) {
  const std::string table = db::mirror_table_name(resource_id);
  // Taken before the parse: if the workbook is saved in between, an older hash is stored beside
  // newer rows and the next call merely rebuilds again. Taken afterwards, the stamp could mark old
  // rows as current.
  const FileStamp stamp = stamp_of(path, "读取文件元数据失败: " + path.string() + " - ");

  if (rebuild == MirrorRebuild::IfWorkbookChanged) {
    const auto stored = with_sql_error_prefix("查询 sync_meta 失败: ", [&] {
      return conn.query_optional(
          "SELECT xlsx_mtime, xlsx_size, xlsx_sha256 FROM data_table_sync_meta WHERE file_id = ?",
          [](sqlite::Statement& s) {
            return FileStamp{s.get<std::int64_t>(0), s.get<std::int64_t>(1),
                             s.get<std::optional<std::string>>(2).value_or("")};
          },
          resource_id);
    });
    // A row without a hash comes from an older version: unknown, so the mirror is rebuilt.
    if (stored && !stored->sha256.empty() && stored->sha256 == stamp.sha256 &&
        stored->size == stamp.size) {
      // Nothing is written on this path: last_synced_at in the database keeps its earlier time,
      // while the outcome carries the current one.
      const std::int64_t rows = load_mirror_row_count(conn, resource_id);
      return {table, base::now_rfc3339_utc(), std::string(kSkipReason), rows, false};
    }
  }

  std::optional<DataTableMeta> meta;
  try {
    meta = load_data_table_meta(conn, resource_id);
  } catch (const Error&) {
    meta.reset();  // an unreadable meta counts as none: the workbook decides
  }
  std::optional<ParsedWorkbook> parsed;
  // The first parse goes without a hint, to learn what header the workbook itself shows. A failure
  // is tolerated because the parse below may succeed with the hint.
  try {
    parsed = parse_data_table_workbook(path, std::nullopt);
  } catch (const Error&) {
    parsed.reset();
  }
  const std::optional<std::uint32_t> hint = header_rows_hint(meta, parsed);
  // Parses again when the first attempt failed or found fewer header rows than the hint, for
  // example 1 against 2. With no hint after a failure this repeats the same parse, and its error
  // is the one reported.
  if (!parsed || (hint && parsed->sheet.header_rows < *hint)) {
    try {
      parsed = parse_data_table_workbook(path, hint);
    } catch (const Error& e) {
      throw UnreadableWorkbook(e.text());
    }
  }

  // A copy, so that choose_columns can replace the definitions while the parsed sheet keeps its
  // row bounds and count for the rebuild.
  std::vector<ParsedColumn> columns = parsed->sheet.columns;
  if (meta) choose_columns(*meta, sidecar, columns);
  rebuild_mirror(conn, resource_id, table, *parsed, columns, stamp);
  const auto row_count = static_cast<std::int64_t>(parsed->sheet.data_row_count);
  return {table, base::now_rfc3339_utc(), std::nullopt, row_count, true};
}

bool mirror_exists(sqlite::Connection& conn, std::string_view resource_id) {
  return with_sql_error_prefix("检查镜像表是否存在失败: ", [&] {
    return conn.query_row(
        "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name=?",
        [](sqlite::Statement& s) { return s.get<bool>(0); }, db::mirror_table_name(resource_id));
  });
}

// Expects a mirror that matched the workbook before the rows were appended to it: the stamp
// written at the end declares the whole table current, not just the new rows.
std::uint64_t append_rows_to_mirror(sqlite::Connection& conn, std::string_view resource_id,
                                    const std::vector<MetaField>& fields,
                                    const std::vector<AppendedRow>& rows,
                                    const std::filesystem::path& path) {
  const std::string table = db::mirror_table_name(resource_id);
  if (!mirror_exists(conn, resource_id)) throw Error("镜像表 " + table + " 不存在,需全量同步");

  std::vector<std::string> sql_names;
  // Must build names exactly as rebuild_mirror does, or the INSERT would address columns the table
  // does not have.
  for (const MetaField& f : fields) {
    sql_names.push_back(
        sanitize_mirror_column_name(mirror_source_label(f.name, f.group_id, f.semantic_path)));
  }
  const std::string sql = insert_sql(table, sql_names);
  std::uint64_t inserted = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    with_sql_error_prefix(fmt::format("INSERT 增量行失败(行 {}): ", r + 1), [&] {
      sqlite::Statement insert = conn.prepare(sql);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const MetaField& f = fields[i];
        // Stays empty when no pair matches the field, and is then stored as NULL.
        std::string_view text;
        for (const auto& [key, value] : rows[r]) {
          if (key == f.name || (f.semantic_path && key == *f.semantic_path)) {
            text = value;
            break;
          }
        }
        bind_value(insert, static_cast<int>(i + 1), cell_text_to_mirror_value(text, f.type));
      }
      insert.raw_execute();
    });
    ++inserted;
  }

  // Reached only when every row went in. After a failed insert the old stamp remains, so a later
  // IfWorkbookChanged sync sees the changed workbook and rebuilds the table.
  const FileStamp stamp = stamp_of(path, "读取 XLSX 元数据失败: ");
  const std::int64_t before = load_mirror_row_count(conn, resource_id);
  write_data_table_sync_meta(conn, resource_id, stamp, before + static_cast<std::int64_t>(inserted));
  return inserted;
}

}  // namespace tallow::data_table
