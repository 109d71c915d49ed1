#include "commands/data_table/register.h"

#include "app/app.h"
#include "commands/data_table/table_commands.h"
#include "db/state.h"

namespace tallow::commands::data_table {

void register_data_table_commands(app::CommandRegistry& r) {
  using app::app_handle;
  using app::arg;
  using app::state;
  using Text = std::string;
  const auto db = [] { return state<db::DbState>("state"); };

  r.add_async("append_data_table_rows", &append_data_table_rows, app_handle(), db(),
              arg<tallow::data_table::AppendDataTableRowsParams>("params"));
  r.add_async("create_data_table", &create_data_table, app_handle(), db(),
              arg<dt::CreateDataTableParams>("params"));
  r.add_async("delete_file_data_rows", &delete_file_data_rows, app_handle(), db(),
              arg<Text>("fileResourceId"), arg<std::optional<Text>>("dataTableResourceId"));
  r.add_async("get_data_table_meta", &get_data_table_meta, db(), arg<Text>("resourceId"));
  r.add_async("list_data_table_views", &list_data_table_views, db(), arg<Text>("workspaceId"),
              arg<Text>("resourceId"));
  r.add_async("query_data_table", &query_data_table, app_handle(), db(), arg<Text>("workspaceId"),
              arg<Text>("resourceId"), arg<Text>("relPath"), arg<Text>("sql"));
  r.add_async("query_data_table_for_ai", &query_data_table_for_ai, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"), arg<Text>("sql"));
  r.add_async("re_recognize_data_table", &re_recognize_data_table, app_handle(), db(),
              arg<Text>("workspaceId"), arg<Text>("resourceId"), arg<Text>("relPath"));
  r.add_async("reconcile_data_table_recognition", &reconcile_data_table_recognition, db(),
              arg<tallow::data_table::ReconcileParams>("params"));
  r.add_async("resolve_resource_id", &resolve_resource_id, db(), arg<Text>("workspaceId"),
              arg<Text>("fileName"));
  r.add_async("save_data_table_rows", &save_data_table_rows, app_handle(), db(),
              arg<tallow::data_table::SaveDataTableRowsParams>("params"));
  r.add_async("save_data_table_rows_with_deletions", &save_data_table_rows_with_deletions,
              app_handle(), db(), arg<tallow::data_table::SaveRowsWithDeletionsParams>("params"));
  r.add_async("sync_data_table", &sync_data_table, app_handle(), db(), arg<Text>("workspaceId"),
              arg<Text>("resourceId"), arg<Text>("relPath"));
  r.add_async("update_data_table_cell", &update_data_table_cell, app_handle(), db(),
              arg<dt::UpdateCellParams>("params"));
}

}  // namespace tallow::commands::data_table
