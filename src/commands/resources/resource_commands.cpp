/*
 * Wraps the catalogue's mutations as commands. The usual path is to resolve the active profile's
 * folder, lock the database through with_db or with_db_exclusive, run one mutation on the held
 * connection, and start follow-up work once the lock is gone. Follow-up work is the manifest
 * backlog, the auto-extraction enqueue and the metadata pass over imported files. The helpers hold
 * the lock for the length of the lambda they are given, so whatever stands after the call runs
 * unlocked. Soft delete, restore and the archival text differ in handing the mutation a way to
 * find the folder instead of the folder itself.
 */
#include "commands/resources/resource_commands.h"

#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "auto_extraction/enqueue_outbox.h"
#include "data_root/data_root.h"
#include "db/data_table_write_lock.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "file_metadata/archival_json.h"
#include "file_metadata/import_metadata.h"
#include "json/codec.h"
#include "mutations/create_resource.h"
#include "mutations/deep_copy.h"
#include "mutations/etl.h"
#include "mutations/export.h"
#include "mutations/import.h"
#include "mutations/import_paths.h"
#include "mutations/move_resource.h"
#include "mutations/recycle.h"
#include "mutations/removal.h"
#include "mutations/template_library.h"
#include "mutations/update_resource.h"
#include "mutations/workspace.h"

namespace tallow::commands::resources {

namespace fs = std::filesystem;

namespace {

// Throws when no profile is active. Most commands call it before they lock the database, so
// without a profile they end there with no row changed.
fs::path profile_dir(app::App& app) { return db::require_active_profile_dir(app); }

// Runs `operation` on the held connection of `db`, locked for the whole run; a poisoned lock
// answers `prefix` and its text.
template <class Operation>
auto with_db(db::DbState& db, Operation&& operation,
             std::string_view prefix = db::kDbLockPoisoned) {
  // The guard lives until the operation's result has been built, and is released on a throw as
  // well. The plain auto return type hands back a value, never a reference into the connection,
  // and also fits operations that return nothing.
  db::DbState::Guard conn = db::lock_db(db, prefix);
  return operation(*conn);
}

// The same, behind the data table write gate held exclusively, for operations that remove
// resources and their data-table associations for good.
template <class Operation>
auto with_db_exclusive(db::DbState& db, Operation&& operation) {
  // The gate comes first and the database lock second, and they are released in the reverse order.
  // A thread that held DbState while waiting for the gate could deadlock with this one, so code
  // that needs both must keep this order.
  std::unique_lock gate(db::data_table_write_gate());
  return with_db(db, std::forward<Operation>(operation));
}

// Copies the ids in node order, so the nodes can still be returned to the caller after the ids
// have been handed on. No nodes give an empty list.
Ids ids_of(const std::vector<queries::ResourceNode>& nodes) {
  Ids ids;
  ids.reserve(nodes.size());
  for (const queries::ResourceNode& node : nodes) ids.push_back(node.id);
  return ids;
}

}  // namespace

// Creates a single node and schedules nothing afterwards, in contrast to the import, copy and move
// commands.
queries::ResourceNode create_resource(app::App& app, db::DbState& db,
                                      const mutations::CreateResourceParams& params) {
  // Resolved outside the lambda, so the lock is not held during the lookup and the mutation works
  // with one fixed folder, even if the active profile changes meanwhile.
  const fs::path dir = profile_dir(app);
  return with_db(db, [&](sqlite::Connection& conn) {
    return mutations::insert_resource_node(conn, dir, params);
  });
}

// The same shape as create_resource: the updated node comes straight from the mutation, with no
// follow-up work.
queries::ResourceNode update_resource(app::App& app, db::DbState& db,
                                      const mutations::UpdateResourceParams& params) {
  const fs::path dir = profile_dir(app);
  return with_db(db, [&](sqlite::Connection& conn) {
    return mutations::update_resource_node(conn, dir, params);
  });
}

queries::ResourceNode move_resource(app::App& app, db::DbState& db,
                                    const mutations::MoveResourceParams& params) {
  const fs::path dir = profile_dir(app);
  // Filled by the mutation while the database is locked and drained after it. It must be declared
  // outside the lambda, because it has to outlive the lock.
  mutations::ManifestBacklog backlog;
  queries::ResourceNode node = with_db(db, [&](sqlite::Connection& conn) {
    return mutations::move_resource_subtree(conn, dir, params, &backlog);
  });
  // Scheduled only after with_db has returned, since the job is given db as well and need not wait
  // for this command's lock. The folder is already known here, so no check for an empty backlog is
  // needed to avoid a lookup.
  mutations::schedule_manifest_backlog(app.blocking_pool(), db, dir, std::move(backlog));
  // Uses the target workspace, because that is where the resource now belongs. Only the moved
  // resource's own id is passed, not those of its descendants.
  auto_extraction::schedule_auto_extraction_enqueue(app, db, params.target_workspace_id,
                                                    {params.resource_id});
  return node;
}

queries::ResourceNode deep_copy_resource(app::App& app, db::DbState& db,
                                         const mutations::DeepCopyResourceParams& params) {
  const fs::path dir = profile_dir(app);
  queries::ResourceNode node = with_db(db, [&](sqlite::Connection& conn) {
    return mutations::deep_copy_resource_subtree(conn, dir, params);
  });
  // Passes the id of the node the copy returned, not the id of the source named in params. As with
  // a move, a single id stands for the whole copied subtree.
  auto_extraction::schedule_auto_extraction_enqueue(app, db, params.target_workspace_id, {node.id});
  return node;
}

// Removal for good goes through the exclusive gate, so it waits until the holders of the gate have
// left. The count is whatever the mutation reports, which need not equal the number of ids passed.
std::size_t delete_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                             const Ids& resource_ids) {
  const fs::path dir = profile_dir(app);
  return with_db_exclusive(db, [&](sqlite::Connection& conn) {
    return mutations::hard_delete_resource_subtree(conn, dir, workspace_id, resource_ids);
  });
}

// params is taken by value because the decoded contents are written into it before the import.
std::vector<queries::ResourceNode> import_resources(
    app::App& app, db::DbState& db, mutations::ImportResourcesParams params,
    std::optional<std::vector<std::optional<std::string>>> contents_base64) {
  const fs::path dir = profile_dir(app);
  // Decoded before the database is taken, so a large file does not hold it.
  if (contents_base64) mutations::take_base64_contents(params, std::move(*contents_base64));
  // The items are built from params inside the lambda. params.workspace_id is read again after the
  // import, so params must stay usable up to the enqueue.
  std::vector<queries::ResourceNode> nodes = with_db(db, [&](sqlite::Connection& conn) {
    return mutations::import_files_into_workspace(conn, dir, params.workspace_id, params.parent_id,
                                                  mutations::import_items_of(params));
  });
  // The ids are needed twice: the enqueue reads them first, then the metadata pass takes them over
  // by move. Swapping the two would enqueue an emptied list. With no nodes the metadata pass is
  // not started, though the enqueue is still called.
  Ids ids = ids_of(nodes);
  auto_extraction::schedule_auto_extraction_enqueue(app, db, params.workspace_id, ids);
  if (!ids.empty()) file_metadata::start_imported_files_metadata_pass(app, db, std::move(ids));
  return nodes;
}

mutations::PathImportReply import_files_from_paths(
    app::App& app, db::DbState& db, const data_root::DataRootState& root, db::ProfileState& profile,
    const std::string& workspace_id, const std::optional<std::string>& parent_id, const Ids& paths,
    const std::optional<Ids>& relative_paths) {
  // Needed before the paths are read, since read_local_paths takes the folder too. Without an
  // active profile no local path is read.
  const fs::path dir = profile_dir(app);
  mutations::LocalFilesBatch batch = mutations::read_local_paths(
      db::outside_path_scope(root.path(), profile), dir, workspace_id, paths, relative_paths);
  // The skipped paths are moved into the reply at once, so the early return below still reports
  // them. If nothing readable is left, the reply has no nodes, the database is never locked and no
  // follow-up work starts.
  mutations::PathImportReply reply{{}, std::move(batch.skipped)};
  if (batch.items.empty()) return reply;
  // Moving the items out of the batch is sound because with_db runs its operation exactly once;
  // the batch is not used again.
  reply.nodes = with_db(db, [&](sqlite::Connection& conn) {
    return mutations::import_files_into_workspace(conn, dir, workspace_id, parent_id,
                                                  std::move(batch.items));
  });
  // The same order as in import_resources: enqueue first, then give the ids away to the metadata
  // pass.
  Ids ids = ids_of(reply.nodes);
  auto_extraction::schedule_auto_extraction_enqueue(app, db, workspace_id, ids);
  if (!ids.empty()) file_metadata::start_imported_files_metadata_pass(app, db, std::move(ids));
  return reply;
}

std::size_t soft_delete_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                                  const Ids& resource_ids) {
  // A callable that finds the folder when it is called, not a path. The mutation receives it as it
  // is and can decide whether it needs the folder at all.
  const auto folder = db::active_profile_dir_source(app);
  mutations::ManifestBacklog backlog;
  const std::size_t n = with_db(db, [&](sqlite::Connection& conn) {
    return mutations::soft_delete_resource_subtrees(conn, folder, workspace_id, resource_ids,
                                                    &backlog);
  });
  // Testing for ids first means folder() is not called here when there is no manifest left to
  // write. The call stands after with_db, so this lookup happens with the database unlocked.
  if (!backlog.ids.empty()) {
    mutations::schedule_manifest_backlog(app.blocking_pool(), db, folder(), std::move(backlog));
  }
  return n;
}

// Mirrors soft_delete_resources: the folder is looked up late, the backlog is filled under the
// lock and handed to the blocking pool after it. The count returned was fixed before the backlog
// is scheduled.
std::size_t restore_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const Ids& resource_ids) {
  const auto folder = db::active_profile_dir_source(app);
  mutations::ManifestBacklog backlog;
  const std::size_t n = with_db(db, [&](sqlite::Connection& conn) {
    return mutations::restore_recycled_resources(conn, folder, workspace_id, resource_ids,
                                                 &backlog);
  });
  if (!backlog.ids.empty()) {
    mutations::schedule_manifest_backlog(app.blocking_pool(), db, folder(), std::move(backlog));
  }
  return n;
}

// Unlike the soft delete, this needs the profile folder up front and the exclusive gate, because
// the rows leave the recycle bin for good.
std::size_t purge_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                            const Ids& resource_ids) {
  const fs::path dir = profile_dir(app);
  return with_db_exclusive(db, [&](sqlite::Connection& conn) {
    return mutations::purge_recycled_resources(conn, dir, workspace_id, resource_ids);
  });
}

// Purges the workspace's whole recycle bin in one run, so both the gate and the database stay held
// until the last resource is done.
std::size_t purge_all_deleted(app::App& app, db::DbState& db, const std::string& workspace_id) {
  const fs::path dir = profile_dir(app);
  return with_db_exclusive(db, [&](sqlite::Connection& conn) {
    return mutations::purge_all_recycled_in_workspace(conn, dir, workspace_id);
  });
}

mutations::ExportReport export_resources(app::App& app, db::DbState& db,
                                         const std::string& workspace_id, const Ids& resource_ids,
                                         const std::string& target_dir,
                                         const std::string& conflict_policy, bool emit_progress) {
  const fs::path dir = profile_dir(app);
  // The policy text is parsed while the request is built, before the database is locked.
  const mutations::ExportRequest request{workspace_id, resource_ids, target_dir,
                                         mutations::parse_conflict_policy(conflict_policy)};
  // Stays empty when no progress is wanted. Calling an empty std::function throws
  // std::bad_function_call, so the exporter must test it before each use.
  std::function<void(const mutations::ExportProgressEvent&)> progress;
  if (emit_progress) {
    // Capturing app by reference is enough, because the export ends before this function returns.
    // The events are sent from inside the export, so DbState is still locked while they go out.
    progress = [&app](const mutations::ExportProgressEvent& event) {
      app.emit("export:progress", json::to_text(event));
    };
  }
  // The lock lasts for the whole export, file copying included, so other commands that need the
  // database wait until it ends.
  return with_db(db, [&](sqlite::Connection& conn) {
    return mutations::export_resources_to_folder(conn, dir, request, progress);
  });
}

// Workspace creation needs the profile folder as well as the database, so it fails without an
// active profile like the resource commands.
queries::WorkspaceRecord create_workspace(app::App& app, db::DbState& db,
                                          const mutations::CreateWorkspaceParams& params) {
  const fs::path dir = profile_dir(app);
  return with_db(db, [&](sqlite::Connection& conn) {
    return mutations::create_workspace_record(conn, dir, params);
  });
}

queries::WorkspaceRecord update_workspace(app::App& app, db::DbState& db,
                                          const mutations::UpdateWorkspaceParams& params) {
  const fs::path dir = profile_dir(app);
  return with_db(db, [&](sqlite::Connection& conn) {
    return mutations::update_workspace_record(conn, dir, params);
  });
}

// Uses the exclusive helper with a lambda that returns nothing; the only sign of failure is an
// exception.
void delete_workspace(app::App& app, db::DbState& db, const std::string& workspace_id) {
  const fs::path dir = profile_dir(app);
  with_db_exclusive(db, [&](sqlite::Connection& conn) {
    mutations::delete_workspace_record(conn, dir, workspace_id);
  });
}

// Creating and updating a library use the plain database lock; only deleting one takes the gate as
// well.
queries::TemplateLibraryRecord create_template_library(
    app::App& app, db::DbState& db, const mutations::CreateTemplateLibraryParams& params) {
  const fs::path dir = profile_dir(app);
  return with_db(db, [&](sqlite::Connection& conn) {
    return mutations::create_template_library_record(conn, dir, params);
  });
}

queries::TemplateLibraryRecord update_template_library(
    app::App& app, db::DbState& db, const mutations::UpdateTemplateLibraryParams& params) {
  const fs::path dir = profile_dir(app);
  return with_db(db, [&](sqlite::Connection& conn) {
    return mutations::update_template_library_record(conn, dir, params);
  });
}

// Takes the same gate as the resource purges, so the two kinds of removal cannot run at the same
// time.
void delete_template_library(app::App& app, db::DbState& db, const std::string& library_id) {
  const fs::path dir = profile_dir(app);
  with_db_exclusive(db, [&](sqlite::Connection& conn) {
    mutations::delete_template_library_record(conn, dir, library_id);
  });
}

// Uses with_db's default prefix, so a poisoned lock is worded as for the resource commands and not
// as for the extraction commands below.
void move_template_to_library(db::DbState& db,
                              const mutations::MoveTemplateToLibraryParams& params) {
  with_db(db,
          [&](sqlite::Connection& conn) { mutations::move_template_into_library(conn, params); });
}

// This and the next two pass kDbLock explicitly, which replaces the default prefix in the text of
// a poisoned lock. A new extraction command has to pass it too to answer alike.
queries::ExtractionTemplateRecord etl_upsert_template(
    db::DbState& db, const mutations::UpsertTemplateParams& params) {
  return with_db(
      db,
      [&](sqlite::Connection& conn) { return mutations::upsert_extraction_template(conn, params); },
      db::kDbLock);
}

// Returns the text the mutation hands back and uses the plain lock, without the gate.
std::string etl_delete_template(db::DbState& db, const std::string& template_id) {
  return with_db(
      db,
      [&](sqlite::Connection& conn) {
        return mutations::delete_extraction_template(conn, template_id);
      },
      db::kDbLock);
}

queries::EtlExtractionRecord etl_put_extraction(db::DbState& db,
                                                const mutations::PutExtractionParams& params) {
  return with_db(
      db, [&](sqlite::Connection& conn) { return mutations::put_generic_extraction(conn, params); },
      db::kDbLock);
}

file_metadata::ArchivalJsonRecord set_resource_archival_json(app::App& app, db::DbState& db,
                                                             const std::string& workspace_id,
                                                             const std::string& resource_id,
                                                             const std::string& archival_json) {
  // Locked before the profile folder is known, the reverse of most commands here. The folder is
  // passed as a callback, so the row and text checks can answer first and a missing profile is
  // reported only when the folder is really asked for. The callback runs with the database still
  // locked.
  auto conn = db::lock_db(db);
  return file_metadata::set_resource_archival_json(
      *conn, [&app] { return profile_dir(app); }, workspace_id, resource_id, archival_json);
}

}  // namespace tallow::commands::resources
