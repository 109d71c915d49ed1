#pragma once
// One step of a data table operation whose database failure is reported after a fixed prefix
// ("UPSERT data_table_meta 失败: " + the library's text).
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlite/error.h"

namespace tallow::data_table {

// Runs `step` and answers its result; a sqlite::SqliteError becomes tallow::Error(prefix + text).
template <class F>
auto with_sql_error_prefix(std::string_view prefix, F&& step) {
  try {
    return step();
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string(prefix) + e.text());
  }
}

}  // namespace tallow::data_table
