#pragma once
// Helpers of the storage tests (data root, profiles, schema, seed, legacy import): whole files read
// and written, single rows read back as text, and a fixture with a temporary profile folder and a
// new in-memory index database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "db/connection.h"
#include "migrations/mod.h"
#include "sqlite/sqlite.h"
#include "support/temp_files.h"

namespace tallow::testing {

// The schema version every database is brought to, as the health report and the refusal of a
// newer database write it.
inline const std::string kLatestVersionText = std::to_string(migrations::LATEST_SCHEMA_VERSION);
inline std::string newer_schema_refusal() {
  return "schema version mismatch: expected " + kLatestVersionText + ", found " +
         std::to_string(migrations::LATEST_SCHEMA_VERSION + 1);
}

// Creates or replaces the file with `bytes`, making its missing folders first.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Whether `path` is gone, or goes within 30 seconds: for work that a command leaves to a pool.
inline bool eventually_gone(const std::filesystem::path& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The first column of the query's first row as an integer.
inline std::int64_t query_count(sqlite::Connection& conn, std::string_view sql) {
  return conn.query_row(sql, [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
}

// The query's first row with its columns joined by "|": NULL as "NULL", integers in decimal,
// everything else as text.
inline std::string query_text(sqlite::Connection& conn, std::string_view sql) {
  return conn.query_row(sql, [](sqlite::Statement& s) {
    std::string out;
    for (int i = 0; i < s.column_count(); ++i) {
      if (i > 0) out += '|';
      switch (s.column_type(i)) {
        case sqlite::ValueType::Null:
          out += "NULL";
          break;
        case sqlite::ValueType::Integer:
          out += std::to_string(s.get<std::int64_t>(i));
          break;
        default:
          out += s.get<std::string>(i);
      }
    }
    return out;
  });
}

// A temporary folder holding the profile folder `user-1` (not created), and a new in-memory index
// database with the full schema.
struct ProfileDatabaseTest : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("storage-test-");
  std::filesystem::path profile = tmp.path() / "user-1";
  sqlite::Connection conn = db::open_in_memory_database();

  std::int64_t count(std::string_view sql) { return query_count(conn, sql); }
  std::string text(std::string_view sql) { return query_text(conn, sql); }
};

}  // namespace tallow::testing
