#pragma once
// The invariants every catalogue writer keeps, checked over a whole profile: its rows, full-text
// rows, manifests and stored files. Each violation is one line of text; none means all hold.
//
//   - rel_path is the join of the names along parent_id (the parent a folder of the same root),
//     and every folder's child_count and has_children match its children;
//   - every live resource has exactly one full-text row with its name and path, a recycled one
//     none, and no full-text row names a missing resource;
//   - every row has its manifest in the root the row names, and every manifest written since the
//     `before` snapshot (all of them without one) is byte-equal to what a refresh would write;
//   - every file row has its stored file, except those the caller names (records created without
//     content);
//   - no manifest, stored-file folder, staging file or import folder is left that no row needs,
//     and no placement history names a missing resource.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data_root/workspace_layout.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "sqlite/sqlite.h"
#include "support/storage_testing.h"

namespace tallow::testing {

namespace invariants_detail {

struct Row {
  std::string id, workspace_id, kind, name, rel_path, manifest_path;
  std::optional<std::string> parent_id, deleted_at;
  std::int64_t child_count = 0;
  bool has_children = false;
};

inline std::vector<Row> all_rows(sqlite::Connection& conn) {
  return conn.query_map(
      "SELECT id, workspace_id, kind, name, rel_path, manifest_path, parent_id, deleted_at, "
      "child_count, has_children FROM resources ORDER BY id",
      [](sqlite::Statement& s) {
        return Row{s.get<std::string>(0),
                   s.get<std::string>(1),
                   s.get<std::string>(2),
                   s.get<std::string>(3),
                   s.get<std::string>(4),
                   s.get<std::string>(5),
                   s.get<std::optional<std::string>>(6),
                   s.get<std::optional<std::string>>(7),
                   s.get<std::int64_t>(8),
                   s.get<std::int64_t>(9) != 0};
      });
}

// Every manifest file of the profile with its content.
using ManifestSnapshot = std::map<std::filesystem::path, std::string>;

inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  return out;
}

}  // namespace invariants_detail

using invariants_detail::ManifestSnapshot;

inline ManifestSnapshot snapshot_manifests(const std::filesystem::path& profile) {
  ManifestSnapshot out;
  for (const std::string& root : invariants_detail::entries(profile / "workspaces")) {
    const auto dir = profile / "workspaces" / root / ".velko" / "manifests" / "resources";
    for (const std::string& file : invariants_detail::entries(dir)) {
      out[dir / file] = read_file(dir / file);
    }
  }
  return out;
}

inline std::vector<std::string> check_catalogue_invariants(
    sqlite::Connection& conn, const std::filesystem::path& profile,
    const std::set<std::string>& files_without_content = {},
    const ManifestSnapshot* before = nullptr) {
  namespace fs = std::filesystem;
  using invariants_detail::Row;
  std::vector<std::string> bad;
  const std::vector<Row> rows = invariants_detail::all_rows(conn);
  std::map<std::string, const Row*> by_id;
  for (const Row& r : rows) by_id[r.id] = &r;

  // Paths and counters.
  std::map<std::string, std::int64_t> children;
  for (const Row& r : rows) {
    if (!r.parent_id) {
      if (r.rel_path != r.name) bad.push_back("top-level rel_path " + r.rel_path + " of " + r.id);
      continue;
    }
    const auto parent = by_id.find(*r.parent_id);
    if (parent == by_id.end()) {
      bad.push_back("missing parent of " + r.id);
      continue;
    }
    const Row& p = *parent->second;
    if (p.kind != "folder" || p.workspace_id != r.workspace_id) {
      bad.push_back("parent of " + r.id + " is not a folder of its root");
    }
    ++children[p.id];
    if (r.rel_path != p.rel_path + "/" + r.name) {
      bad.push_back("rel_path " + r.rel_path + " of " + r.id + " is not " + p.rel_path + "/" +
                    r.name);
    }
  }
  for (const Row& r : rows) {
    const std::int64_t n = children.contains(r.id) ? children[r.id] : 0;
    if (r.kind == "folder" && (r.child_count != n || r.has_children != (n > 0))) {
      bad.push_back("counters of " + r.id + ": " + std::to_string(r.child_count) + " for " +
                    std::to_string(n));
    }
  }

  // Full-text rows.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> fts;
  conn.query_map(
      "SELECT resource_id, name, rel_path FROM resources_fts", [&](sqlite::Statement& s) {
        fts[s.get<std::string>(0)].emplace_back(s.get<std::string>(1), s.get<std::string>(2));
        return 0;
      });
  for (const Row& r : rows) {
    const auto& found = fts[r.id];
    if (r.deleted_at) {
      if (!found.empty()) bad.push_back("recycled " + r.id + " has a full-text row");
    } else if (found.size() != 1) {
      bad.push_back("live " + r.id + " has " + std::to_string(found.size()) + " full-text rows");
    } else if (found.front() != std::pair(r.name, r.rel_path)) {
      bad.push_back("full-text row of " + r.id + " names " + found.front().second);
    }
  }
  for (const auto& [id, found] : fts) {
    if (!found.empty() && !by_id.contains(id)) bad.push_back("full-text row of missing " + id);
  }
  conn.query_map(
      "SELECT f.resource_id FROM resources_fts f LEFT JOIN resources r ON r.rowid = f.rowid "
      "WHERE r.id IS NOT f.resource_id",
      [&](sqlite::Statement& s) {
        bad.push_back("full-text row of " + s.get<std::string>(0) +
                      " is not under its resource's rowid");
        return 0;
      });

  // Manifests and stored files of every row.
  for (const Row& r : rows) {
    const fs::path manifest =
        mutations::resolve_workspace_path(profile, r.workspace_id, r.manifest_path);
    const std::string written = read_file(manifest);
    const bool rewritten =
        before == nullptr || !before->contains(manifest) || before->at(manifest) != written;
    if (!fs::exists(manifest)) {
      bad.push_back("manifest of " + r.id + " missing");
    } else if (rewritten &&
               written != mutations::resource_manifest_text(
                              mutations::read_resource_manifest(conn, r.id).manifest)) {
      bad.push_back("manifest of " + r.id + " differs");
    }
    if (r.kind == "file" && !files_without_content.contains(r.id)) {
      const fs::path blob =
          data_root::build_resource_blob_path(profile, r.workspace_id, r.id, r.name);
      if (!fs::is_regular_file(fs::symlink_status(blob))) {
        bad.push_back("stored file of " + r.id + " missing");
      }
    }
  }

  // Nothing left behind on disk.
  std::set<std::string> roots;
  conn.query_map("SELECT id FROM workspaces UNION SELECT id FROM template_libraries",
                 [&](sqlite::Statement& s) { return *roots.insert(s.get<std::string>(0)).first; });
  for (const std::string& dir : invariants_detail::entries(profile / "workspaces")) {
    if (!roots.contains(dir)) bad.push_back("folder of no root: " + dir);
    const fs::path velko = profile / "workspaces" / dir / ".velko";
    for (const std::string& file : invariants_detail::entries(velko / "manifests" / "resources")) {
      const std::string id = file.size() > 5 ? file.substr(0, file.size() - 5) : file;
      const auto row = by_id.find(id);
      if (row == by_id.end() || row->second->workspace_id != dir) {
        bad.push_back("orphan manifest " + dir + "/" + file);
      }
    }
    for (const std::string& id : invariants_detail::entries(velko / "blobs")) {
      const auto row = by_id.find(id);
      if (row == by_id.end() || row->second->workspace_id != dir || row->second->kind != "file") {
        bad.push_back("orphan stored-file folder " + dir + "/" + id);
        continue;
      }
      for (const std::string& name : invariants_detail::entries(velko / "blobs" / id)) {
        if (name.ends_with(".importing")) bad.push_back("staging file left: " + name);
      }
    }
  }
  for (const std::string& entry : invariants_detail::entries(profile)) {
    if (entry.starts_with(".import-")) bad.push_back("import folder left: " + entry);
  }
  conn.query_map("SELECT DISTINCT resource_id FROM path_history", [&](sqlite::Statement& s) {
    const std::string id = s.get<std::string>(0);
    if (!by_id.contains(id)) bad.push_back("placement history of missing " + id);
    return 0;
  });
  return bad;
}

}  // namespace tallow::testing
