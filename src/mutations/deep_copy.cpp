/*
 * Copies a resource with everything beneath it into a folder or root, giving each copy a new id.
 * All checks and reads come first, then a plan is made in memory that pairs each source row with
 * its copy's id, name, path and parent. Stored files are copied from that plan before the rows are
 * committed in one transaction, so a failed file copy stops the work with no row written. The new
 * folders are marked as kept only after the commit, and the manifests come last because they are
 * made from the rows.
 */
#include "mutations/deep_copy.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/file_copy.h"
#include "base/file_names.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/stored_files.h"
#include "mutations/subtree.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

// The columns a copy takes over or is planned from. The ids here are those of the source; the
// optional members hold columns that may be NULL, and NULL is carried into the copy for the MIME
// type, size and tags.
struct SourceRow {
  std::string id, workspace_id, kind, resource_kind, name, rel_path;
  std::optional<std::string> parent_id, mime_type, tags_json;
  std::optional<std::int64_t> size_bytes;
};

// Reads by position, so the indexes must follow the order of kSourceColumns: a column added in the
// middle there shifts each later index here.
SourceRow read_source_row(sqlite::Statement& s) {
  SourceRow row;
  row.id = s.get<std::string>(0);
  row.workspace_id = s.get<std::string>(1);
  row.parent_id = s.get<std::optional<std::string>>(2);
  row.kind = s.get<std::string>(3);
  row.resource_kind = s.get<std::string>(4);
  row.name = s.get<std::string>(5);
  row.rel_path = s.get<std::string>(6);
  row.mime_type = s.get<std::optional<std::string>>(7);
  row.size_bytes = s.get<std::optional<std::int64_t>>(8);
  row.tags_json = s.get<std::optional<std::string>>(9);
  return row;
}

// The "r." prefix obliges each query that uses this list to give the resources table the alias r.
constexpr std::string_view kSourceColumns =
    "r.id, r.workspace_id, r.parent_id, r.kind, r.resource_kind, r.name, r.rel_path, "
    "r.mime_type, r.size_bytes, r.tags_json";

// One source row together with the identity of its copy. An empty new_parent_id puts the copy
// directly in the target root.
struct PlanEntry {
  SourceRow source;
  std::string new_id;
  std::string new_name;
  std::string new_rel_path;
  std::optional<std::string> new_parent_id;
};

// A name the target folder holds under no letter case, recycled rows counted: the base name, then
// "stem (n).ext" for n = 1 .. 998.
std::string free_copy_name(sqlite::Connection& conn, const DeepCopyResourceParams& params,
                           const std::string& base_name) {
  // Splits at the last dot, so "report.tar.gz" becomes stem "report.tar" and ext ".gz", and its
  // first numbered form is "report.tar (1).gz". Without a dot the number goes at the end.
  const std::size_t dot = base_name.rfind('.');
  const std::string stem = dot == std::string::npos ? base_name : base_name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : base_name.substr(dot);
  std::string candidate = base_name;
  for (int n = 1;; ++n) {
    const auto taken = [](sqlite::Statement& s) { return s.get<std::int64_t>(0); };
    // The root needs a query of its own, since in SQL "parent_id = NULL" matches no row and IS
    // NULL must be used.
    const std::int64_t count =
        params.target_parent_id
            ? conn.prepare_cached(
                      "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND parent_id = ?2 "
                      "AND name = ?3 COLLATE NOCASE")
                  .query_row(taken, params.target_workspace_id, *params.target_parent_id, candidate)
            : conn.prepare_cached(
                      "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND parent_id IS "
                      "NULL AND name = ?2 COLLATE NOCASE")
                  .query_row(taken, params.target_workspace_id, candidate);
    if (count == 0) return candidate;
    // Each pass tests the name made by the pass before: n = 1 tests the base name and n = 999
    // tests "stem (998).ext". If that is taken too, the search ends here, after 999 names.
    if (n > 998) {
      throw CatalogError::validation("target already has too many resources named '" + base_name +
                                     "',please rename manually");
    }
    candidate = fmt::format("{} ({}){}", stem, n, ext);
  }
}

// The source and its subtree, those nearer the top first, so every folder precedes its contents.
std::vector<SourceRow> read_subtree(sqlite::Connection& conn, const SourceRow& source) {
  // The order by depth matters beyond this function: the plan looks up each row's parent among the
  // rows already handled, and its first entry is taken to be the copy of the source.
  const std::string sql = subtree_cte() + "SELECT " + std::string(kSourceColumns) +
                          " FROM subtree s JOIN resources r ON r.id = s.id "
                          "ORDER BY s.depth, r.rel_path";
  return conn.prepare(sql).query_map(read_source_row, source.id, source.workspace_id);
}

// Runs inside the caller's transaction. The resource rows go in first, then the per-file results,
// then the child counters, which need all the rows present, and the full-text rows at the end.
void copy_derived_rows(sqlite::Connection& conn, const std::vector<PlanEntry>& plan,
                       const std::string& target_workspace_id,
                       const std::optional<std::string>& target_parent_id, const std::string& now) {
  std::vector<NewFtsRow> fts_rows;
  fts_rows.reserve(plan.size());
  for (const PlanEntry& e : plan) {
    // The counters start at 0 and are set by the recounts further down. Size, MIME type and tags
    // come from the source, while both timestamps are the time of the copy.
    conn.prepare_cached(
            "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, "
            "mime_type, size_bytes, rel_path, has_children, child_count, ai_state, ai_created_by, "
            "classification_domain, security_state, sensitivity, tags_json, created_at, "
            "updated_at, manifest_path, manifest_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "?9, 0, 0, 'none', 'user', NULL, 'plain', 'internal', ?10, ?11, ?11, ?12, 1)")
        .execute(e.new_id, target_workspace_id, e.new_parent_id, e.source.kind,
                 e.source.resource_kind, e.new_name, e.source.mime_type, e.source.size_bytes,
                 e.new_rel_path, e.source.tags_json, now, resource_manifest_path(e.new_id));
    fts_rows.push_back(
        {e.new_id, e.new_name, e.new_rel_path, fts_tags_text(e.source.tags_json), ""});
  }
  for (const PlanEntry& e : plan) {
    if (e.source.kind != "file") continue;
    try {
      // When the source has no such row the SELECT yields nothing and nothing is inserted, without
      // an error. The original created_at is kept; only updated_at is new.
      conn.prepare_cached(
              "INSERT OR REPLACE INTO file_recognition_results (file_id, summary, "
              "structured_data, data_table_meta, created_at, updated_at) SELECT ?2, summary, "
              "structured_data, data_table_meta, created_at, ?3 FROM file_recognition_results "
              "WHERE file_id = ?1")
          .execute(e.source.id, e.new_id, now);
      conn.prepare_cached(
              "INSERT OR REPLACE INTO data_table_sync_meta (file_id, last_synced_at, row_count, "
              "xlsx_mtime, xlsx_size, xlsx_sha256) SELECT ?2, last_synced_at, row_count, "
              "xlsx_mtime, xlsx_size, xlsx_sha256 FROM data_table_sync_meta WHERE file_id = ?1")
          .execute(e.source.id, e.new_id);
    } catch (const sqlite::SqliteError&) {
      // A missing or unreadable derived row is not copied; the copy goes on.
    }
  }
  // The target folder gained one child, and each copied folder was inserted with zero counters, so
  // they are recounted now that their children exist.
  if (target_parent_id) refresh_parent_child_counts(conn, *target_parent_id);
  for (const PlanEntry& e : plan) {
    if (e.source.kind == "folder") refresh_parent_child_counts(conn, e.new_id);
  }
  insert_resource_fts_rows(conn, fts_rows);  // last: see resource_fts.h
}

}  // namespace

queries::ResourceNode deep_copy_resource_subtree(sqlite::Connection& conn,
                                                 const fs::path& profile_dir,
                                                 const DeepCopyResourceParams& params) {
  std::optional<SourceRow> source;
  try {
    // Looks the source up by id alone; its workspace is read from the row, which lets the target
    // be in a different one.
    source = conn.prepare_cached("SELECT " + std::string(kSourceColumns) +
                                 " FROM resources r WHERE r.id = ?1")
                 .query_optional(read_source_row, params.resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (!source) throw CatalogError::parent_not_found(params.resource_id);

  std::string base_name = source->name;
  if (params.target_name) {
    const std::string_view trimmed = base::trim(*params.target_name);
    // A target name made only of blanks counts as not given, and the source's name is kept.
    if (!trimmed.empty()) base_name = std::string(trimmed);
  }
  validate_resource_name(base_name);
  require_root(conn, params.target_workspace_id);
  std::optional<std::string> parent_path;
  if (params.target_parent_id) {
    parent_path =
        require_parent_folder(conn, params.target_workspace_id, *params.target_parent_id).rel_path;
    // Only a folder can have the target beneath it, and only within its own workspace, so other
    // copies skip the ancestor query.
    if (source->kind == "folder" && source->workspace_id == params.target_workspace_id) {
      // Tested before the ancestor check so that copying a folder into itself gets its own
      // message.
      if (*params.target_parent_id == source->id) {
        throw CatalogError::validation("cannot copy a folder into itself");
      }
      bool below = false;
      try {
        below = is_self_or_ancestor(conn, source->id, *params.target_parent_id);
      } catch (const sqlite::SqliteError& e) {
        throw CatalogError::sqlite(e);
      }
      if (below) throw CatalogError::validation("cannot copy a folder into its own descendant");
    }
  }
  std::string final_name;
  std::vector<SourceRow> rows;
  try {
    final_name = free_copy_name(conn, params, base_name);
    rows = read_subtree(conn, *source);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }

  // Both roots name folders: their ids must be usable in a path.
  workspace_dir(profile_dir, source->workspace_id);
  workspace_dir(profile_dir, params.target_workspace_id);
  // Goes through all files before anything is created, so one missing folder refuses the whole
  // copy with the disk unchanged. It looks for the file's folder and not its name, as the name on
  // disk may be outdated. A folder that cannot be examined counts as missing.
  for (const SourceRow& row : rows) {
    std::error_code ec;
    if (row.kind == "file" &&
        !fs::exists(data_root::build_resource_blob_dir(profile_dir, row.workspace_id, row.id),
                    ec)) {
      throw CatalogError::validation("源文件 blob 不存在,可能已被删除或从未成功导入: " + row.name +
                                     " (resource_id=" + row.id + ")");
    }
  }

  // Taken once, so all rows of one copy carry the same time.
  const std::string now = base::now_rfc3339_utc();
  std::vector<PlanEntry> plan;
  plan.reserve(rows.size());
  std::unordered_map<std::string, std::size_t> planned;  // old id -> plan index
  // Works from the top down. The source's copy gets the free name and the target parent; each row
  // below keeps its name and takes its parent's new id and path from the plan. A new name at the
  // top thus reaches the paths of the whole subtree.
  for (SourceRow& row : rows) {
    PlanEntry e;
    e.new_id = base::new_uuid_v4();
    if (row.id == source->id) {
      e.new_name = final_name;
      e.new_rel_path = child_rel_path(parent_path, final_name);
      e.new_parent_id = params.target_parent_id;
    } else {
      e.new_name = row.name;
      const auto parent = row.parent_id ? planned.find(*row.parent_id) : planned.end();
      if (parent != planned.end()) {
        // The reference into plan is used only before the push_back at the end of the pass, so it
        // cannot be left dangling by a growing vector.
        const PlanEntry& p = plan[parent->second];
        e.new_parent_id = p.new_id;
        e.new_rel_path = child_rel_path(p.new_rel_path, row.name);
      } else {
        // A row whose parent is not in the plan keeps an empty new_parent_id and gets a path made
        // of its name alone, which places it at the top of the target root.
        e.new_rel_path = child_rel_path(std::nullopt, row.name);
      }
    }
    // Must come before the move below, which empties row.id. plan.size() is the index this entry
    // is about to take.
    planned.emplace(row.id, plan.size());
    e.source = std::move(row);
    plan.push_back(std::move(e));
  }

  // Declared outside the loop so that it lives through the transaction as well; an exception
  // before keep() leaves the scope with the folders not marked as kept.
  CreatedFolders copies(profile_dir);
  for (const PlanEntry& e : plan) {
    if (e.source.kind != "file") continue;
    const fs::path from =
        data_root::build_resource_blob_dir(profile_dir, e.source.workspace_id, e.source.id);
    const fs::path to =
        data_root::build_resource_blob_dir(profile_dir, params.target_workspace_id, e.new_id);
    try {
      copies.create(to);
      // Copies the whole folder under the new id, so the file arrives with the name it had at the
      // source.
      base::copy_dir_recursive(from, to);
    } catch (const Error& err) {
      throw CatalogError::validation("复制 blob 失败 " + from.string() + " → " + to.string() +
                                     ": " + err.text());
    }
    const std::string old_safe = base::to_safe_file_name(e.source.name);
    const std::string new_safe = base::to_safe_file_name(e.new_name);
    std::error_code ec;
    // Only the top entry can have a changed name, as rows below keep theirs. A file "a.txt" copied
    // as "a (1).txt" is renamed here if both names are their own safe forms. If the source's file
    // lay under an outdated name, nothing matches and it stays as copied;
    // resolve_resource_blob_file can still rename it later when it is the folder's only file.
    if (old_safe != new_safe && fs::exists(to / old_safe, ec) && !fs::exists(to / new_safe, ec)) {
      fs::rename(to / old_safe, to / new_safe, ec);
      if (ec) {
        throw CatalogError::validation("重命名 blob 文件失败 " + (to / old_safe).string() + " → " +
                                       (to / new_safe).string() + ": " +
                                       base::os_error_text(ec.value()));
      }
    }
  }

  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    copy_derived_rows(conn, plan, params.target_workspace_id, params.target_parent_id, now);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  // Only now do committed rows refer to the new folders, so they have to outlast this function.
  copies.keep();

  // A manifest that cannot be written is left missing; the copy stands.
  std::vector<std::string> copied;
  copied.reserve(plan.size());
  for (const PlanEntry& e : plan) copied.push_back(e.new_id);
  try {
    refresh_resource_manifests(conn, profile_dir, copied, ManifestFailure::Skip);
  } catch (const Error&) {}
  // The recount changed the target folder's row, so its manifest has to be written again.
  if (params.target_parent_id) {
    refresh_parent_manifests(conn, profile_dir, {*params.target_parent_id});
  }
  // The plan starts with the source, the shallowest row of the subtree, so its first entry is the
  // copy to return.
  return load_resource_node(conn, plan.front().new_id);
}

}  // namespace tallow::mutations
