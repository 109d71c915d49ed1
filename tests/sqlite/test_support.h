#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "sqlite/sqlite.h"

namespace tallow::sqlite::testing {

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tm-sqlite-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The display text of the SqliteError `fn` throws ("" when it throws nothing).
template <class F>
std::string error_text(F&& fn) {
  try {
    fn();
  } catch (const SqliteError& e) {
    return e.what();
  }
  return "";
}

inline int64_t count_rows(Connection& conn, const std::string& table) {
  return conn.query_row("SELECT COUNT(*) FROM " + table,
                        [](Statement& r) { return r.get<int64_t>(0); });
}

}  // namespace tallow::sqlite::testing
