#pragma once
// A profile folder and an index database for the catalogue writer tests, with helpers that make
// resources through the real writers and check the catalogue invariants after each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mutations/catalog_error.h"
#include "mutations/import.h"
#include "mutations/resource_rows.h"
#include "queries/resource_records.h"
#include "support/catalogue_fixture.h"
#include "support/catalogue_invariants.h"
#include "support/storage_testing.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

struct WriterTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder build{conn, profile};
  // File rows made by create_resource, which have no stored file.
  std::set<std::string> records;

  // A file record (no content).
  std::string record(const std::string& root, const std::optional<std::string>& parent,
                     std::string name) {
    std::string id = build.file(root, parent, std::move(name));
    records.insert(id);
    return id;
  }

  // Imports one file with `content`, at `relative` below `parent` (folders made as needed), and
  // answers the file's id.
  std::string import_file(const std::string& root, const std::optional<std::string>& parent,
                          const std::string& name, std::string_view content,
                          std::optional<std::string> relative = std::nullopt) {
    ImportItem item;
    item.file_name = name;
    item.relative_path = std::move(relative);
    item.bytes = std::vector<std::uint8_t>(content.begin(), content.end());
    item.size = static_cast<std::int64_t>(content.size());
    std::vector<ImportItem> items;
    items.push_back(std::move(item));
    import_files_into_workspace(conn, profile, root, parent, std::move(items));
    return conn.query_row(
        "SELECT id FROM resources WHERE name = ?1 AND kind = 'file' ORDER BY rowid DESC LIMIT 1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, name);
  }

  std::string column(const std::string& id, std::string_view name) {
    return conn.query_row(
        "SELECT " + std::string(name) + " FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) {
          switch (s.column_type(0)) {
            case sqlite::ValueType::Null:
              return std::string("NULL");
            case sqlite::ValueType::Integer:
              return std::to_string(s.get<std::int64_t>(0));
            default:
              return s.get<std::string>(0);
          }
        },
        id);
  }
  std::string rel_path(const std::string& id) { return column(id, "rel_path"); }
  fs::path blob(const std::string& id) {
    return data_root::build_resource_blob_path(profile, column(id, "workspace_id"), id,
                                               column(id, "name"));
  }
  fs::path manifest(const std::string& id) {
    return resolve_workspace_path(profile, column(id, "workspace_id"),
                                  ".velko/manifests/resources/" + id + ".json");
  }

  // Everything a failed operation must leave as it was: the catalogue's rows and every file of the
  // profile folder (the database lives in memory) with its content.
  std::string catalogue_state() {
    std::string out;
    for (const char* table : {"resources", "resources_fts", "path_history", "file_summaries",
                              "workspaces", "template_libraries"}) {
      conn.query_map(std::string("SELECT * FROM ") + table + " ORDER BY 1",
                     [&](sqlite::Statement& s) {
                       for (int i = 0; i < s.column_count(); ++i) {
                         switch (s.column_type(i)) {
                           case sqlite::ValueType::Null:
                             out += "NULL";
                             break;
                           case sqlite::ValueType::Integer:
                             out += std::to_string(s.get<std::int64_t>(i));
                             break;
                           default:
                             out += s.column_bytes(i);
                         }
                         out += '|';
                       }
                       out += '\n';
                       return 0;
                     });
    }
    std::error_code ec;
    std::vector<std::string> files;
    for (fs::recursive_directory_iterator it(profile, ec), end; !ec && it != end;
         it.increment(ec)) {
      files.push_back(it->path().string() + "=" +
                      (it->is_regular_file() ? testing::read_file(it->path()) : "<dir>"));
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) out += f + '\n';
    return out;
  }

  // Checks the invariants; the manifests compared with their rows are those written since the
  // last check (all of them at the first).
  void expect_invariants(std::string_view step) {
    EXPECT_THAT(testing::check_catalogue_invariants(conn, profile, records,
                                                    manifests_ ? &*manifests_ : nullptr),
                ::testing::IsEmpty())
        << step;
    manifests_ = testing::snapshot_manifests(profile);
  }

 private:
  std::optional<testing::ManifestSnapshot> manifests_;

 public:
};

// The text of the CatalogError (or other Error) that `call` throws; "" when it does not throw.
inline std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace tallow::mutations
