/*
 * Sets up a temporary profile with its database and an app that answers commands as text, then
 * checks what those commands left on disk and in the database. A test changes the table through a
 * command, makes the same change to its expected rows, and has the two compared. The database
 * handle is shared by the app and the helpers, and the helpers take its lock for themselves, so
 * one that calls others lets them finish before locking. For calls that should change nothing, two
 * snapshots are compared instead.
 */
#pragma once
// An application with the index database, an active profile and the data table commands, a
// workspace with two source files, and the consistency checker that every sequence runs after
// each step: the workbook (read back with the XLSX reader) holds the expected rows and the mirror
// the same ones, the meta's range and fields match the workbook, and the source-row ranges cover
// exactly the rows each file produced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "commands/data_table/register.h"
#include "commands/resources/register.h"
#include "data_root/workspace_layout.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "data_table/source_rows.h"
#include "data_table/table_rows.h"
#include "db/connection.h"
#include "db/data_table_names.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "docparse/workbook.h"
#include "support/catalogue_fixture.h"
#include "support/dispatch_testing.h"
#include "support/storage_testing.h"

namespace tallow::commands::data_table {

// What the table should hold: its rows in sheet order, each with the file it came from ("" for
// none).
struct ExpectedTable {
  // Parallel to `sources`: row i came from sources[i], so both must grow and shrink together.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> sources;

  void add(const std::string& source, std::vector<std::vector<std::string>> more) {
    for (auto& r : more) {
      rows.push_back(std::move(r));
      sources.push_back(source);
    }
  }
  // Goes from the last row to the first, so an erase moves only rows already looked at. Removing A
  // from the sources {"", A, B} leaves {"", B}, and adding A's new rows then puts them at the end,
  // the order a re-extraction is expected to leave.
  void remove_source(const std::string& source) {
    for (std::size_t i = rows.size(); i-- > 0;) {
      if (sources[i] == source) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
};

// The result includes the surrounding quotes, so callers splice it in as a complete JSON value.
inline std::string json_text(std::string_view text) {
  std::string out;
  json::detail::encode_string(text, out);
  return out;
}

// [[...],[...]] of texts.
inline std::string json_rows(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "[";
  for (const auto& row : rows) {
    if (out.size() > 1) out += ',';
    out += '[';
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + json_text(row[i]);
    out += ']';
  }
  return out + "]";
}

// Member order matters: the profile path needs the temporary folder, and the database needs the
// path. Destruction runs in reverse, so the folder is removed only after the app and the database
// handle are gone.
struct DataTableFixture : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("data-table-cmd-test-");
  std::filesystem::path profile_dir = tmp.path() / "profiles" / "user-1";
  app::App app{{.async_threads = 4}};
  // The profile's own database file: the queries read it on a connection of their own.
  std::shared_ptr<db::DbState> db =
      std::make_shared<db::DbState>(db::open_profile_database(profile_dir));
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();
  std::string workspace;
  std::string file_a;
  std::string file_b;
  std::string file_c;
  const std::vector<std::string> headers{"名称", "数量", "产地"};

  DataTableFixture() {
    // The app gets the same database object that the helpers query, so they see what its commands
    // wrote.
    app.state().manage(db);
    app.state().manage(profile);
    register_data_table_commands(app.commands());
    resources::register_resource_commands(app.commands());
    *profile->dir.lock() = profile_dir;
    // Held until the constructor returns, and free again by the time a derived fixture's members
    // are initialized, some of which already call commands.
    auto conn = db->lock();
    testing::CatalogueBuilder catalogue(*conn, profile_dir);
    workspace = catalogue.workspace("Alpha");
    file_a = catalogue.file(workspace, std::nullopt, "a.pdf");
    file_b = catalogue.file(workspace, std::nullopt, "b.pdf");
    file_c = catalogue.file(workspace, std::nullopt, "c.pdf");
  }
  // Runs before any member is destroyed, so the app shuts down while the database and the folder
  // still exist.
  ~DataTableFixture() override { app.shutdown(); }

  // A refusal comes back as text too, starting with "error:", so callers must look at the reply to
  // notice it.
  std::string call(std::string command, std::string_view args) {
    return testing::call_command(app, std::move(command), args);
  }

  // A new table with the fixture's fields ("数量" a number); answers its id.
  std::string create(const std::string& name = "库存") {
    const std::string reply =
        call("create_data_table",
             R"({"params":{"workspaceId":")" + workspace + R"(","name":)" + json_text(name) +
                 R"(,"headers":["名称","数量","产地"],"fieldTypes":["text","number","text"]}})");
    std::smatch m;
    // The pattern wants at least one character, so an empty id fails the check below just as a
    // missing one does. The test then continues with an empty id.
    std::regex_search(reply, m, std::regex(R"re("resource_id":"([^"]+)")re"));
    EXPECT_FALSE(m.empty()) << reply;
    return m[1];
  }
  std::string rel_path(const std::string& table) {
    auto conn = db->lock();
    return conn->query_row(
        "SELECT rel_path FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, table);
  }
  // The name is looked up on each call because it is part of the path.
  std::filesystem::path workbook(const std::string& table) {
    auto conn = db->lock();
    const std::string name = conn->query_row(
        "SELECT name FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, table);
    return data_root::build_resource_blob_path(profile_dir, workspace, table, name);
  }
  // A run of keys without braces, to be spliced into a larger object. The relative path is read
  // afresh, so each request carries the one currently stored.
  std::string ids(const std::string& table) {
    return R"("workspaceId":")" + workspace + R"(","resourceId":")" + table + R"(","relPath":)" +
           json_text(rel_path(table));
  }
  // rows as [[name, count, origin]] by the fields' names, from `source` (a file id, or none).
  std::string append(const std::string& table, const std::vector<std::vector<std::string>>& rows,
                     const std::string& source = "") {
    std::string entries = "[";
    for (const auto& row : rows) {
      if (entries.size() > 1) entries += ',';
      entries += '[';
      for (std::size_t i = 0; i < row.size(); ++i) {
        // Values are matched to fields by position in `headers`, so a row must not be longer than
        // that.
        entries += (i ? "," : "") + std::string(R"({"fieldName":)") + json_text(headers[i]) +
                   R"(,"value":)" + json_text(row[i]) + "}";
      }
      entries += ']';
    }
    entries += ']';
    std::string source_keys;
    // Without a source both keys are left out, rather than sent empty.
    if (!source.empty()) {
      source_keys = R"(,"sourceFileResourceId":")" + source + R"(","sourceFileName":"src.pdf")";
    }
    return call("append_data_table_rows",
                "{\"params\":{" + ids(table) + ",\"rows\":" + entries + source_keys + "}}");
  }
  // Rows go as plain arrays in column order, unlike append(), which names the field of each value.
  std::string save(const std::string& table, const std::vector<std::vector<std::string>>& rows) {
    return call("save_data_table_rows",
                "{\"params\":{" + ids(table) + ",\"rows\":" + json_rows(rows) + "}}");
  }

  // The data sheet's rows below the header, read back with the XLSX reader, trailing blank rows
  // left out; cells as the reader renders them, trimmed.
  std::vector<std::vector<std::string>> workbook_rows(const std::string& table,
                                                      std::vector<std::string>* header = nullptr) {
    auto book = docparse::open_workbook(workbook(table));
    const auto index = docparse::find_sheet(*book, "数据");
    EXPECT_TRUE(index.has_value());
    const docparse::Sheet sheet = book->read_sheet(*index);
    std::vector<std::vector<std::string>> rows;
    for (std::uint32_t r = 0; r < sheet.range.height(); ++r) {
      std::vector<std::string> row;
      // Only as many columns as the fixture has headers are read; content further right goes
      // unnoticed.
      for (std::uint32_t c = 0; c < headers.size(); ++c) {
        const docparse::Cell& cell = sheet.range.at(r, c);
        std::string text;
        // Numbers are turned back into text so that a count written as "7" and stored as a number
        // still compares equal to the expected "7". Other kinds of cell read as empty.
        switch (cell.kind) {
          case docparse::CellKind::Int:
            text = std::to_string(cell.integer);
            break;
          case docparse::CellKind::Float:
            text = docparse::format_decimal(cell.number);
            break;
          case docparse::CellKind::String:
            text = cell.text;
            break;
          default:
            break;
        }
        row.emplace_back(base::trim(text));
      }
      if (r == 0) {
        if (header) *header = row;
        continue;
      }
      rows.push_back(std::move(row));
    }
    // Cells holding just a space were trimmed to empty above, so blanked rows at the end drop out
    // here. A blank row between filled ones stays and shows up as a difference from the expected
    // rows.
    while (!rows.empty() && std::all_of(rows.back().begin(), rows.back().end(),
                                        [](const std::string& t) { return t.empty(); })) {
      rows.pop_back();
    }
    return rows;
  }

  // Loads without a row limit, since a shortened list would look like lost rows.
  std::vector<std::vector<std::string>> mirror_rows(const std::string& table) {
    auto conn = db->lock();
    return tallow::data_table::load_mirror_table_rows(*conn,
                                                      tallow::db::mirror_table_name(table),
                                                      tallow::data_table::MirrorRowLimit::All);
  }

  // The checker.
  void expect_consistent(const std::string& table, const ExpectedTable& expected) {
    // Filled by the workbook read on the next line and compared with the meta's field names
    // further down.
    std::vector<std::string> header;
    EXPECT_EQ(workbook_rows(table, &header), expected.rows) << "workbook";
    EXPECT_EQ(mirror_rows(table), expected.rows) << "mirror";
    auto conn = db->lock();
    const auto meta = tallow::data_table::load_data_table_meta(*conn, table);
    ASSERT_TRUE(meta.has_value());
    std::vector<std::string> names;
    for (const auto& f : meta->fields) names.push_back(f.name);
    EXPECT_EQ(names, header) << "meta fields";
    // Both ends are inclusive: rows 2 to 4 make 4 + 1 - 2 = 3. An empty table passes only if its
    // end lies one below its start.
    EXPECT_EQ(meta->data_end_row + 1 - meta->data_start_row, expected.rows.size()) << "meta range";
    // Sheet rows by source file, gathered from the stored ranges. Sets make the comparison
    // independent of how a file's rows are split: 2-3 and 4-5 equal 2-5.
    std::map<std::string, std::set<std::int64_t>> covered;
    std::int64_t counted = 0;
    for (const auto& r : tallow::data_table::read_table_source_ranges(*conn, table, {"", "", ""})) {
      EXPECT_EQ(r.row_count, r.end_row - r.start_row + 1) << r.id;
      for (std::int64_t row = r.start_row; row <= r.end_row; ++row)
        covered[r.file_resource_id].insert(row);
      counted += r.row_count;
    }
    std::map<std::string, std::set<std::int64_t>> produced;
    std::int64_t produced_rows = 0;
    for (std::size_t i = 0; i < expected.sources.size(); ++i) {
      // Rows without a source must lie in no range, so they are left out here and a range over one
      // makes the maps differ.
      if (expected.sources[i].empty()) continue;
      // Index i in the expected rows is sheet row data_start_row + i: with a start of 2, the
      // second row is sheet row 3.
      produced[expected.sources[i]].insert(static_cast<std::int64_t>(meta->data_start_row + i));
      ++produced_rows;
    }
    EXPECT_EQ(covered, produced) << "source ranges";
    // The sets hide a row covered twice, but the totals do not: ranges 2-4 and 4-5 cover four rows
    // and count five.
    EXPECT_EQ(counted, produced_rows) << "ranges overlap";
  }

  // Workbook bytes, mirror rows and index rows, to show that a refused call changed nothing.
  struct Snapshot {
    // Raw bytes, so a workbook rewritten with the same rows still counts as changed if its bytes
    // differ.
    std::string workbook;
    std::vector<std::vector<std::string>> mirror;
    std::string index;
    std::string meta;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot(const std::string& table) {
    Snapshot s;
    s.workbook = testing::read_file(workbook(table));
    s.mirror = mirror_rows(table);
    auto conn = db->lock();
    for (const auto& r : tallow::data_table::read_table_source_ranges(*conn, table, {"", "", ""})) {
      // The range's id is included, so a range deleted and recorded again under a new id differs
      // even over the same rows.
      s.index += r.id + ":" + std::to_string(r.start_row) + "-" + std::to_string(r.end_row) + " ";
    }
    s.meta = conn->query_row(
        "SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1",
        [](sqlite::Statement& st) { return st.get<std::string>(0); }, table);
    return s;
  }
};

}  // namespace tallow::commands::data_table
