#pragma once
// What the schema edit tests share: field lists as the field panel sends them, the workbook read
// back by openpyxl (a reader nobody here wrote), and the model of a table's values by field id
// that the consistency checker compares the workbook, the mirror and the meta with.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "commands_data_table/data_table_fixture.h"
#include "data_table/header_footer.h"
#include "json/codec.h"
#include "support/build_paths.h"

namespace tallow::commands::data_table {

// A workbook's data sheet as openpyxl reads it (tests/fixtures/data_table/read_xlsx.py).
struct ReadBack {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string page_header;
  std::string page_footer;
};

inline ReadBack read_with_openpyxl(const std::filesystem::path& workbook, std::uint32_t header_rows,
                                   const std::string& sheet = "数据") {
  base::ProcessOptions options;
  options.argv = {"/usr/bin/python3",
                  (tallow::testing::fixtures_dir() / "data_table" / "read_xlsx.py").string(),
                  workbook.string(), sheet, std::to_string(header_rows)};
  options.inherit_env = true;
  const base::ProcessResult run = base::run_process(options);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_data;
  const json::Value v = json::parse(run.stdout_data);
  ReadBack out;
  for (const json::Value& h : v.find("header")->as_array()) out.header.emplace_back(h.as_string());
  for (const json::Value& r : v.find("rows")->as_array()) {
    std::vector<std::string> row;
    for (const json::Value& c : r.as_array()) row.emplace_back(c.as_string());
    out.rows.push_back(std::move(row));
  }
  out.page_header = v.find("page_header")->as_string();
  out.page_footer = v.find("page_footer")->as_string();
  return out;
}

// One entry of the field panel's list.
struct Entry {
  std::optional<std::string> id;  // none for a new field
  std::string name;
  std::string type = "text";
  bool visible = true;
};

inline std::string fields_json(const std::vector<Entry>& entries) {
  std::string out = "[";
  for (const Entry& e : entries) {
    if (out.size() > 1) out += ',';
    out += "{";
    if (e.id) out += R"("fieldId":)" + json_text(*e.id) + ",";
    out += R"("name":)" + json_text(e.name) + R"(,"type":)" + json_text(e.type) +
           R"(,"visible":)" + (e.visible ? "true" : "false") + "}";
  }
  return out + "]";
}

// The values a table should hold, by field id, and its fields in order.
struct TableModel {
  std::vector<std::string> ids;
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::string>> values;  // field id -> one value per row
  std::size_t rows = 0;

  std::vector<std::vector<std::string>> expected_rows() const {
    std::vector<std::vector<std::string>> out(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      for (const std::string& id : ids) out[r].push_back(values.at(id)[r]);
    }
    return out;
  }
};

}  // namespace tallow::commands::data_table
