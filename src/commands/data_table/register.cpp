/*
 * Fills the command registry for data tables: rows and queries, schema edits, charts and saved
 * views, the auto-extraction queue and folder bindings. Two sibling functions then add the
 * extraction and commit commands to the same registry. A registration joins a command name, a
 * handler and one source per handler parameter: app_handle() for the app, db() for the database
 * state, arg for a value of the request. The sources stand in the order of the parameters. The
 * auto-extraction queue goes in through add_sync, the other commands named here through add_async.
 */
#include "commands/data_table/register.h"

#include "app/app.h"
#include "commands/data_table/auto_tasks.h"
#include "commands/data_table/bindings.h"
#include "commands/data_table/meta_edit.h"
#include "commands/data_table/commit_commands.h"
#include "commands/data_table/extraction_commands.h"
#include "commands/data_table/table_commands.h"
#include "commands/data_table/visualization.h"
#include "db/state.h"

namespace tallow::commands::data_table {

void register_data_table_commands(app::CommandRegistry& r) {
  using app::app_handle;
  using app::arg;
  using app::state;
  using Text = std::string;
  // A lambda and not one shared value, so that each registration receives a newly built source of
  // the same state.
  const auto db = [] { return state<db::DbState>("state"); };

  // As an example of the matching, append_data_table_rows(app, db, params) is served by
  // app_handle(), db() and arg for "params"; the type given to arg is the parameter type without
  // const and reference.
  r.add_async("append_data_table_rows", &append_data_table_rows, app_handle(), db(),
              arg<tallow::data_table::AppendDataTableRowsParams>("params"));
  r.add_async("create_data_table", &create_data_table, app_handle(), db(),
              arg<dt::CreateDataTableParams>("params"));
  // The table id is optional, and the handler passes an empty one on as it is instead of picking a
  // table.
  r.add_async("delete_file_data_rows", &delete_file_data_rows, app_handle(), db(),
              arg<Text>("fileResourceId"), arg<std::optional<Text>>("dataTableResourceId"));
  r.add_async("get_data_table_meta", &get_data_table_meta, db(), arg<Text>("resourceId"));
  r.add_async("list_data_table_views", &list_data_table_views, db(), arg<Text>("workspaceId"),
              arg<Text>("resourceId"));
  // The handler does not use relPath, but it is still one of its parameters and needs a source
  // here, between the resource id and the sql.
  r.add_async("query_data_table", &query_data_table, app_handle(), db(), arg<Text>("workspaceId"),
              arg<Text>("resourceId"), arg<Text>("relPath"), arg<Text>("sql"));
  // Unlike query_data_table, this handler has no path parameter, so sql follows the resource id
  // directly.
  r.add_async("query_data_table_for_ai", &query_data_table_for_ai, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"), arg<Text>("sql"));
  r.add_async("re_recognize_data_table", &re_recognize_data_table, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"), arg<Text>("relPath"));
  r.add_async("reconcile_data_table_recognition", &reconcile_data_table_recognition, app_handle(),
              db(), arg<tallow::data_table::ReconcileParams>("params"));
  // The second text is a file name, not an id; the handler resolves it together with the workspace
  // id.
  r.add_async("resolve_resource_id", &resolve_resource_id, db(), arg<Text>("workspaceId"),
              arg<Text>("fileName"));
  r.add_async("save_data_table_rows", &save_data_table_rows, app_handle(), db(),
              arg<tallow::data_table::SaveDataTableRowsParams>("params"));
  r.add_async("save_data_table_rows_with_deletions", &save_data_table_rows_with_deletions,
              app_handle(), db(), arg<tallow::data_table::SaveRowsWithDeletionsParams>("params"));
  // Workspace, table and path are three texts of one type, so a swapped pair would still fit the
  // handler's signature. The same holds for re_recognize_data_table and refresh_data_table_meta.
  r.add_async("sync_data_table", &sync_data_table, app_handle(), db(), arg<Text>("workspaceId"),
              arg<Text>("resourceId"), arg<Text>("relPath"));
  r.add_async("update_data_table_cell", &update_data_table_cell, app_handle(), db(),
              arg<dt::UpdateCellParams>("params"));

  // Schema edits.
  r.add_async("update_data_table_fields", &update_data_table_fields, app_handle(), db(),
              arg<UpdateDataTableFieldsParams>("params"));
  // The request carries only the resource id and the comment map; the app is bound because the
  // handler takes the source of the active profile's directory from it.
  r.add_async("update_field_comments", &update_field_comments, app_handle(), db(),
              arg<UpdateFieldCommentsParams>("params"));
  // Reading the header and footer needs no app, as the handler goes to the database state alone;
  // the update that follows does need it.
  r.add_async("get_data_table_header_footer", &get_data_table_header_footer, db(),
              arg<Text>("resourceId"));
  r.add_async("update_data_table_header_footer", &update_data_table_header_footer, app_handle(),
              db(), arg<dt::UpdateHeaderFooterParams>("params"));
  r.add_async("update_data_table_name", &update_data_table_name, app_handle(), db(),
              arg<UpdateDataTableNameParams>("params"));
  r.add_async("update_data_table_description", &update_data_table_description, app_handle(),
              db(), arg<UpdateDataTableDescriptionParams>("params"));
  r.add_async("refresh_data_table_meta", &refresh_data_table_meta, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"), arg<Text>("relPath"));

  // Chart pages, templates and saved views.
  r.add_async("create_visualization_html", &create_visualization_html, app_handle(), db(),
              arg<tt::CreateVisualizationHtmlParams>("params"));
  r.add_async("save_data_table_template", &save_data_table_template, app_handle(), db(),
              arg<tt::SaveDataTableTemplateParams>("params"));
  r.add_async("instantiate_data_table_template", &instantiate_data_table_template, app_handle(),
              db(), arg<tt::InstantiateDataTableTemplateParams>("params"));
  // The arguments come singly here, not in a params record, so their order has to follow the
  // handler: the optional path is third and the optional description last.
  r.add_async("create_data_table_view", &create_data_table_view, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"),
              arg<std::optional<Text>>("relPath"), arg<Text>("viewName"), arg<Text>("querySql"),
              arg<std::optional<Text>>("description"));
  r.add_async("query_data_table_view", &query_data_table_view, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"),
              arg<std::optional<Text>>("relPath"), arg<Text>("viewName"));
  // Dropping a view takes neither the app nor a path, unlike creating and querying one.
  r.add_async("drop_data_table_view", &drop_data_table_view, db(), arg<Text>("workspaceId"),
              arg<Text>("resourceId"), arg<Text>("viewName"));

  // The auto-extraction queue, run by the interface's worker.
  r.add_sync("get_data_table_auto_extraction_task", &get_data_table_auto_extraction_task, db(),
             arg<Text>("id"));
  r.add_sync("list_data_table_auto_extraction_tasks", &list_data_table_auto_extraction_tasks,
             db(), arg<ListAutoExtractionTasksParams>("params"));
  r.add_sync("cancel_data_table_auto_extraction_task", &cancel_data_table_auto_extraction_task,
             db(), arg<Text>("id"));
  r.add_sync("enqueue_data_table_auto_extraction_tasks", &enqueue_data_table_auto_extraction_tasks,
             db(), arg<EnqueueAutoExtractionTasksParams>("params"));
  // Claiming, renewing and releasing use the same key, "params", but a record type each, so the
  // type given to arg has to change along with the handler.
  r.add_sync("claim_next_data_table_auto_extraction_task",
             &claim_next_data_table_auto_extraction_task, db(),
             arg<ClaimNextAutoExtractionTaskParams>("params"));
  r.add_sync("renew_data_table_auto_extraction_task_lease",
             &renew_data_table_auto_extraction_task_lease, db(),
             arg<RenewAutoExtractionTaskLeaseParams>("params"));
  r.add_sync("release_data_table_auto_extraction_task_lease",
             &release_data_table_auto_extraction_task_lease, db(),
             arg<ReleaseAutoExtractionTaskLeaseParams>("params"));
  r.add_sync("update_data_table_auto_extraction_task", &update_data_table_auto_extraction_task,
             db(), arg<UpdateAutoExtractionTaskParams>("params"));
  // There are no request arguments: the handler gets the database state and nothing else.
  r.add_sync("recover_stale_data_table_auto_extraction_tasks",
             &recover_stale_data_table_auto_extraction_tasks, db());
  r.add_sync("requeue_data_table_auto_extraction_task", &requeue_data_table_auto_extraction_task,
             db(), arg<RequeueAutoExtractionTaskParams>("params"));
  r.add_sync("record_data_table_auto_extraction_task_usage",
             &record_data_table_auto_extraction_task_usage, db(),
             arg<RecordAutoExtractionTaskUsageParams>("params"));
  r.add_sync("get_data_table_auto_extraction_task_summary",
             &get_data_table_auto_extraction_task_summary, db(), arg<Text>("dataTableResourceId"));
  r.add_sync("get_data_table_strategy_readiness", &get_data_table_strategy_readiness, db(),
             arg<Text>("dataTableResourceId"));
  r.add_sync("list_data_table_auto_extraction_recommendations",
             &list_data_table_auto_extraction_recommendations, db(),
             arg<Text>("dataTableResourceId"));
  // The one queue command that also gets the app; like the stale task recovery, it takes no
  // request arguments.
  r.add_sync("recover_data_table_auto_extraction_enqueue_outbox",
             &recover_data_table_auto_extraction_enqueue_outbox, app_handle(), db());

  // Folder bindings and what source files put into tables.
  r.add_async("create_folder_binding", &create_folder_binding, db(),
              arg<CreateBindingParams>("params"));
  r.add_async("update_folder_binding", &update_folder_binding, db(),
              arg<UpdateBindingParams>("params"));
  // Deleting needs just the binding's id, so it comes as plain text where creating and updating
  // take a record.
  r.add_async("delete_folder_binding", &delete_folder_binding, db(), arg<Text>("bindingId"));
  r.add_async("list_folder_bindings", &list_folder_bindings, db(), arg<Text>("folderResourceId"));
  r.add_async("check_folder_bindings", &check_folder_bindings, db(),
              arg<Text>("folderResourceId"));
  r.add_async("list_workspace_bindings", &list_workspace_bindings, db(), arg<Text>("workspaceId"));
  r.add_async("list_file_bindings", &list_file_bindings, db(), arg<Text>("fileResourceId"));
  r.add_async("list_file_data_tables", &list_file_data_tables, db(), arg<Text>("fileResourceId"));
  r.add_async("list_data_table_source_files", &list_data_table_source_files, db(),
              arg<Text>("dataTableResourceId"));
  // Here the table id is required, while get_data_table_rows_by_file leaves it optional and does
  // without the app.
  r.add_async("get_file_extracted_rows", &get_file_extracted_rows, app_handle(), db(),
              arg<Text>("fileResourceId"), arg<Text>("dataTableResourceId"));
  r.add_async("get_data_table_rows_by_file", &get_data_table_rows_by_file, db(),
              arg<Text>("fileResourceId"), arg<std::optional<Text>>("dataTableResourceId"));

  // Both functions write to the same registry, so the name of a new command has to differ from the
  // names used in all three functions.
  register_extraction_commands(r);
  register_commit_commands(r);
}

}  // namespace tallow::commands::data_table
