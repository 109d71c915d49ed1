// Any bytes as a legacy state.json: the import into a fresh profile database either reports what
// it did or refuses with a LegacyImportError, and never writes outside the profile's folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "base/fs.h"
#include "db/connection.h"
#include "legacy_import/legacy_import.h"
#include "legacy_import/legacy_state.h"
#include "sqlite/sqlite.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallow;
  static const base::TempDir dir = base::TempDir::create("fuzz-legacy-");
  // Two levels down, so a path that climbs out of either folder still lands inside dir.
  const fs::path home = dir.path() / "a" / "b";
  const fs::path legacy = home / "legacy";
  const fs::path profile = home / "profile";
  fs::remove_all(legacy);
  fs::remove_all(profile);
  fs::create_directories(legacy / "workspaces" / "ws-1");
  fs::create_directories(profile);
  {
    std::ofstream out(legacy / "state.json", std::ios::binary);  // no flush to disk: speed
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  { std::ofstream(legacy / "workspaces" / "ws-1" / "a.txt") << "stored"; }
  // One database with the schema (building it takes far longer than an import); each run starts
  // from no rows.
  static sqlite::Connection conn = db::open_in_memory_database();
  static const std::string clear = [] {
    std::string sql;
    for (const std::string& table : conn.query_map(
             "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', "
             "'virtual') AND name NOT LIKE 'sqlite_%'",
             [](sqlite::Statement& s) { return s.get<std::string>(0); })) {
      sql += "DELETE FROM \"" + table + "\";";
    }
    return sql;
  }();
  conn.execute_batch(clear);
  try {
    legacy_import::import_legacy_workspaces(conn, legacy / "state.json", profile);
  } catch (const legacy_import::LegacyImportError&) {}
  // Everything written lands in the profile folder or beside the state file.
  const auto only = [](const fs::path& folder, std::initializer_list<const char*> names) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (std::find(names.begin(), names.end(), entry.path().filename()) == names.end()) {
        std::abort();
      }
    }
  };
  only(dir.path(), {"a"});
  only(dir.path() / "a", {"b"});
  only(home, {"legacy", "profile"});
  return 0;
}
