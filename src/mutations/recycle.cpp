#include "mutations/recycle.h"

#include <functional>
#include <optional>
#include <unordered_set>

#include "base/time.h"
#include "json/codec.h"
#include "mutations/association_cleanup.h"
#include "mutations/catalog_error.h"
#include "mutations/removal.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/subtree.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

struct NamedRow {
  std::optional<std::string> parent_id;
  std::string rel_path;
  std::string name;
};

std::int64_t count(sqlite::Connection& conn, std::string_view sql, std::string_view id) {
  return conn.prepare_cached(sql).query_row(
      [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id);
}

// Where a resource stands with respect to the recycle bin.
enum class BinState { Live, Recycled };

// The descendants of `id` in root `root_id` in `state`, nearer first.
void append_descendants(sqlite::Connection& conn, std::string_view root_id, std::string_view id,
                        BinState state, std::vector<std::string>& out) {
  static const std::string select =
      subtree_cte() +
      "SELECT s.id FROM subtree s JOIN resources r ON r.id = s.id WHERE s.depth > 0 AND "
      "r.deleted_at IS ";
  static const std::string live = select + "NULL";
  static const std::string recycled = select + "NOT NULL";
  for (std::string& found :
       conn.prepare_cached(state == BinState::Recycled ? recycled : live)
           .query_map([](sqlite::Statement& s) { return s.get<std::string>(0); }, id, root_id)) {
    out.push_back(std::move(found));
  }
}

// Appends each named resource of root `root_id` that is in `state`, followed by its descendants
// in that state, to `ids`, and its parent to `parents`; `check` sees each named row before it is
// taken and may throw. Ids without such a row, or whose row cannot be read, are skipped.
void collect_subtrees(sqlite::Connection& conn, std::string_view root_id,
                      const std::vector<std::string>& resource_ids, BinState state,
                      std::vector<std::string>& ids, std::vector<std::string>& parents,
                      const std::function<void(const NamedRow&)>& check = {}) {
  static const std::string select =
      "SELECT parent_id, rel_path, name FROM resources WHERE id = ?1 AND workspace_id = ?2 AND "
      "deleted_at IS ";
  static const std::string live = select + "NULL";
  static const std::string recycled = select + "NOT NULL";
  for (const std::string& id : resource_ids) {
    std::optional<NamedRow> row;
    try {
      row = conn.prepare_cached(state == BinState::Recycled ? recycled : live)
                .query_optional(
                    [](sqlite::Statement& s) {
                      return NamedRow{s.get<std::optional<std::string>>(0), s.get<std::string>(1),
                                      s.get<std::string>(2)};
                    },
                    id, root_id);
    } catch (const sqlite::SqliteError&) {
      row.reset();  // an unreadable row is skipped like a missing one
    }
    if (!row) continue;
    if (check) check(*row);
    ids.push_back(id);
    if (row->parent_id) parents.push_back(*row->parent_id);
    append_descendants(conn, root_id, id, state, ids);
  }
}

// A recycled resource goes back only into a live parent, to a place no live resource took.
void require_restorable(sqlite::Connection& conn, std::string_view root_id, const NamedRow& row) {
  if (row.parent_id &&
      count(conn, "SELECT COUNT(*) FROM resources WHERE id = ?1 AND deleted_at IS NOT NULL",
            *row.parent_id) > 0) {
    throw CatalogError::validation("请先还原父级文件夹,再还原「" + row.name + "」");
  }
  const std::int64_t taken =
      conn.prepare_cached(
              "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND rel_path = ?2 AND "
              "deleted_at IS NULL")
          .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, root_id,
                     row.rel_path);
  if (taken > 0) {
    throw CatalogError::validation("原位置已有同名文件「" + row.name + "」,请先移动或重命名");
  }
}

void refresh_live_parents(sqlite::Connection& conn, const std::vector<std::string>& parents) {
  for (const std::string& parent : parents) {
    if (count(conn, "SELECT COUNT(*) FROM resources WHERE id = ?1 AND deleted_at IS NULL", parent) >
        0) {
      refresh_parent_child_counts(conn, parent);
    }
  }
}

// The full-text rows of restored resources, in one statement; when that fails, row by row, and a
// row that cannot be written is dropped: the restore stands.
void insert_restored_fts_rows(sqlite::Connection& conn, const std::vector<std::string>& ids,
                              const std::string& id_list) {
  static const std::string insert =
      "INSERT OR REPLACE INTO resources_fts(rowid, resource_id, name, rel_path, tags, summary, "
      "description) "
      "SELECT r.rowid, r.id, r.name, r.rel_path, COALESCE(r.tags_json, ''), "
      "COALESCE(fs.summary_text, ''), COALESCE(r.description, '') FROM resources r "
      "LEFT JOIN file_summaries fs ON fs.resource_id = r.id AND fs.version = r.summary_version "
      "AND fs.summary_kind = 'file' WHERE r.deleted_at IS NULL AND r.id ";
  try {
    // In rowid order: the full-text index takes ascending rowids into its pending terms, and
    // flushes them at every rowid that goes back.
    conn.prepare_cached(insert + "IN (SELECT value FROM json_each(?1)) ORDER BY r.rowid")
        .execute(id_list);
    return;
  } catch (const sqlite::SqliteError&) {
    // The failed statement wrote nothing; the rows are tried one by one.
  }
  sqlite::Statement& one = conn.prepare_cached(insert + "= ?1");
  std::unordered_set<std::string_view> done;
  for (const std::string& id : ids) {
    if (!done.insert(id).second) continue;
    try {
      one.execute(id);
    } catch (const sqlite::SqliteError&) {}
  }
}

// The manifests of the changed rows and their parents, after the commit. Without a profile
// folder to ask (nothing changed, or no profile) none is written.
void refresh_changed_manifests(sqlite::Connection& conn, const ProfileFolder& profile_dir,
                               std::vector<std::string> ids,
                               const std::vector<std::string>& parents, ManifestBacklog* later) {
  if (ids.empty() && parents.empty()) return;
  std::filesystem::path dir;
  try {
    dir = profile_dir();
  } catch (const Error&) {
    return;  // the recovery pass of the next activation writes them
  }
  refresh_parent_manifests(conn, dir, parents);
  if (later != nullptr) {
    later->ids = std::move(ids);
    return;
  }
  refresh_resource_manifests_quietly(conn, dir, ids);
}

}  // namespace

std::size_t soft_delete_resource_subtrees(sqlite::Connection& conn,
                                          const ProfileFolder& profile_dir,
                                          std::string_view workspace_id,
                                          const std::vector<std::string>& resource_ids,
                                          ManifestBacklog* later) {
  if (resource_ids.empty()) return 0;
  const std::string now = base::now_utc_seconds_z();
  std::vector<std::string> ids, parents;
  try {
    collect_subtrees(conn, workspace_id, resource_ids, BinState::Live, ids, parents);
    if (ids.empty()) return 0;

    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    // The rows are reached by rowid, so they are visited in table order.
    conn.prepare_cached(
            "UPDATE resources SET deleted_at = ?1, previous_lifecycle = lifecycle, lifecycle = "
            "'ephemeral' WHERE rowid IN (SELECT rowid FROM resources WHERE id IN (SELECT value "
            "FROM json_each(?2))) AND deleted_at IS NULL")
        .execute(now, json::to_text(ids));
    mutations::mark_data_table_sources_recoverable(conn, ids);
    refresh_live_parents(conn, parents);
    delete_resource_fts_rows(conn, ids);  // last: see resource_fts.h
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  const std::size_t collected = ids.size();
  refresh_changed_manifests(conn, profile_dir, std::move(ids), parents, later);
  return collected;
}

std::size_t restore_recycled_resources(sqlite::Connection& conn, const ProfileFolder& profile_dir,
                                       std::string_view workspace_id,
                                       const std::vector<std::string>& resource_ids,
                                       ManifestBacklog* later) {
  if (resource_ids.empty()) return 0;
  std::vector<std::string> ids, parents;
  try {
    collect_subtrees(conn, workspace_id, resource_ids, BinState::Recycled, ids, parents,
                     [&](const NamedRow& row) { require_restorable(conn, workspace_id, row); });
    if (ids.empty()) return 0;

    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    const std::string id_list = json::to_text(ids);
    conn.prepare_cached(
            "UPDATE resources SET deleted_at = NULL, lifecycle = previous_lifecycle, "
            "previous_lifecycle = NULL WHERE rowid IN (SELECT rowid FROM resources WHERE id IN "
            "(SELECT value FROM json_each(?1))) AND deleted_at IS NOT NULL")
        .execute(id_list);
    mutations::reactivate_data_table_sources(conn, ids);
    refresh_live_parents(conn, parents);
    // One full-text row per restored resource, from its current file summary, written last (see
    // resource_fts.h); an id restored twice gets no second row.
    delete_resource_fts_rows(conn, ids);
    insert_restored_fts_rows(conn, ids, id_list);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  const std::size_t collected = ids.size();
  refresh_changed_manifests(conn, profile_dir, std::move(ids), parents, later);
  return collected;
}

std::size_t purge_recycled_resources(sqlite::Connection& conn,
                                     const std::filesystem::path& profile_dir,
                                     std::string_view workspace_id,
                                     const std::vector<std::string>& resource_ids) {
  std::vector<RemovedResource> removed;
  std::vector<std::string> parents;
  for (const std::string& id : resource_ids) {
    collect_removal(conn, workspace_id, id, RecycleState::Recycled, removed, parents);
  }
  return remove_collected_resources(conn, profile_dir, removed, parents);
}

std::size_t purge_all_recycled_in_workspace(sqlite::Connection& conn,
                                            const std::filesystem::path& profile_dir,
                                            std::string_view workspace_id) {
  std::vector<std::string> ids;
  try {
    sqlite::Statement& stmt = conn.prepare_cached(
        "SELECT id FROM resources WHERE workspace_id = ?1 AND deleted_at IS NOT NULL");
    stmt.bind_all(workspace_id);
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      if (stmt.column_type(0) == sqlite::ValueType::Text) ids.push_back(stmt.get<std::string>(0));
    }
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (ids.empty()) return 0;
  return purge_recycled_resources(conn, profile_dir, workspace_id, ids);
}

}  // namespace tallow::mutations
