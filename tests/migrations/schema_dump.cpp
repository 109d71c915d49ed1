#include "migrations/schema_dump.h"
#include "sqlite/identifier.h"

#include <fmt/format.h>
#include <algorithm>
#include <vector>

namespace tallow::testing {

namespace {

// A space is written only once the next visible character arrives, so leading and trailing
// whitespace vanishes: "\n a  (x) " gives "a (x)". Whitespace inside quoted SQL literals shrinks
// too.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Text is quoted so that the text '1' differs from the integer 1, and the text 'NULL' from a null.
// Blobs print as a fixed marker, so their bytes take no part in a comparison.
std::string text_or_null(sqlite::Statement& s, int col) {
  switch (s.column_type(col)) {
    case sqlite::ValueType::Null:
      return "NULL";
    case sqlite::ValueType::Integer:
      return std::to_string(s.get<int64_t>(col));
    case sqlite::ValueType::Real:
      return fmt::format("{}", s.get<double>(col));
    case sqlite::ValueType::Text:
      return "'" + s.get<std::string>(col) + "'";
    case sqlite::ValueType::Blob:
      return "<blob>";
  }
  return "?";
}

}  // namespace

std::vector<std::string> table_names(sqlite::Connection& conn) {
  return conn.query_map("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                        [](sqlite::Statement& s) { return s.get<std::string>(0); });
}

std::string normalized_schema(sqlite::Connection& conn) {
  std::vector<std::string> lines;
  struct Obj {
    std::string type, name, table, sql;
  };
  // sql is NULL for automatic indexes, hence the COALESCE before it is read as a string.
  const auto objects =
      conn.query_map("SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master",
                     [](sqlite::Statement& s) {
                       return Obj{s.get<std::string>(0), s.get<std::string>(1),
                                  s.get<std::string>(2), s.get<std::string>(3)};
                     });
  for (const Obj& o : objects) {
    if (o.type == "trigger") {
      lines.push_back(fmt::format("trigger {} on {}: {}", o.name, o.table, collapse_spaces(o.sql)));
      continue;
    }
    // Indexes are reached through their table below; views are left out.
    if (o.type != "table") continue;
    // Statistics of PRAGMA optimize, present after some opens and not after others.
    if (o.name.starts_with("sqlite_stat")) continue;
    if (o.sql.starts_with("CREATE VIRTUAL TABLE")) {
      lines.push_back(fmt::format("virtual {}: {}", o.name, collapse_spaces(o.sql)));
      continue;
    }
    // "notnull" is quoted because it is an SQL keyword. pk is the 1-based place in the primary
    // key, 0 for other columns.
    auto cols = conn.query_map(
        "SELECT name, type, \"notnull\", COALESCE(dflt_value, '-'), pk FROM pragma_table_info(?1)",
        [](sqlite::Statement& s) {
          return fmt::format("{} {} nn={} default={} pk={}", s.get<std::string>(0),
                             s.get<std::string>(1), s.get<int>(2), s.get<std::string>(3),
                             s.get<int>(4));
        },
        o.name);
    // A column added later by ALTER TABLE thus lands where it would in a table created with it.
    std::sort(cols.begin(), cols.end());
    std::string line = "table " + o.name + ":";
    for (const auto& c : cols) line += " [" + c + "]";
    lines.push_back(line);

    // A key over several columns gives a line per column. "to" is NULL when the reference names no
    // column, which prints as empty parentheses.
    const auto fks = conn.query_map(
        "SELECT \"from\", \"table\", COALESCE(\"to\", ''), on_delete, on_update"
        " FROM pragma_foreign_key_list(?1)",
        [&](sqlite::Statement& s) {
          return fmt::format("fk {}.{} -> {}({}) on delete {} on update {}", o.name,
                             s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2),
                             s.get<std::string>(3), s.get<std::string>(4));
        },
        o.name);
    lines.insert(lines.end(), fks.begin(), fks.end());

    struct Idx {
      std::string name;
      int unique;
      std::string origin;
      int partial;
    };
    const auto indexes = conn.query_map(
        "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)",
        [](sqlite::Statement& s) {
          return Idx{s.get<std::string>(0), s.get<int>(1), s.get<std::string>(2), s.get<int>(3)};
        },
        o.name);
    for (const Idx& idx : indexes) {
      // key = 1 drops the rowid or key columns that SQLite appends to an index. Key order matters,
      // so these are not sorted.
      const auto keys = conn.query_map(
          "SELECT COALESCE(name, '<expr>'), \"desc\", coll FROM pragma_index_xinfo(?1)"
          " WHERE key = 1 ORDER BY seqno",
          [](sqlite::Statement& s) {
            return fmt::format(
                "{}{}{}", s.get<std::string>(0), s.get<int>(1) ? " DESC" : "",
                s.get<std::string>(2) == "BINARY" ? "" : " " + s.get<std::string>(2));
          },
          idx.name);
      std::string cols_text;
      for (const auto& k : keys) cols_text += (cols_text.empty() ? "" : ", ") + k;
      // Automatic indexes are named by position; name them by what they cover.
      const bool automatic = idx.name.starts_with("sqlite_autoindex_");
      std::string where;
      if (idx.partial) {
        const std::string sql = conn.query_row(
            "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1",
            [](sqlite::Statement& s) { return s.get<std::string>(0); }, idx.name);
        // The 7 added below is the length of " WHERE "; without that exact text the whole
        // statement is printed.
        const size_t w = sql.find(" WHERE ");
        where = " where " + collapse_spaces(w == std::string::npos ? sql : sql.substr(w + 7));
      }
      lines.push_back(fmt::format("index {} on {}({}) unique={} origin={}{}",
                                  automatic ? "<auto>" : idx.name, o.name, cols_text, idx.unique,
                                  idx.origin, where));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string dump_rows(sqlite::Connection& conn) {
  std::vector<std::string> lines;
  for (const std::string& table : table_names(conn)) {
    // The trailing underscore matters: resources_fts itself is dumped, its shadow tables are not.
    if (table.starts_with("sqlite_") || table.starts_with("resources_fts_")) continue;
    // A table name cannot be a bound parameter, so it is quoted into the text.
    sqlite::Statement stmt = conn.prepare("SELECT * FROM " + sqlite::quote_identifier(table));
    while (stmt.step()) {
      std::string line = table + ":";
      for (int i = 0; i < stmt.column_count(); ++i) {
        line += " " + stmt.column_name(i) + "=" + text_or_null(stmt, i);
      }
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace tallow::testing
