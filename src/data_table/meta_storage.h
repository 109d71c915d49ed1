#pragma once
// Storage of data table metas in the index database (column data_table_meta of the table's
// file_recognition_results row) and the field registry that follows every load and save. Each
// function takes the connection its caller holds exclusively, opens no transaction of its own
// except that the registry sync is all or nothing, and throws tallow::Error with the texts below.
#include <optional>
#include <string_view>

#include "data_table/meta.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

// The stored meta of `resource_id` with every missing field id derived, after syncing the field
// registry with it; none when no meta (or an empty one) is stored. Throws "查询 data_table_meta
// 失败: …" (also for a stored value that is not text), "解析 data_table_meta JSON 失败: …", or
// the registry's error.
std::optional<DataTableMeta> load_data_table_meta(sqlite::Connection& conn,
                                                  std::string_view resource_id);

// Stores a copy of `meta` with its missing field ids derived (the caller's value is unchanged),
// creating the recognition row when there is none, then syncs the registry. Throws "UPSERT
// data_table_meta 失败: …" or the registry's error (the stored meta then stays written unless the
// caller's transaction rolls back).
void save_data_table_meta(sqlite::Connection& conn, std::string_view resource_id,
                          const DataTableMeta& meta);

// Retires every registry row of the meta's table, then upserts one active row per field that
// has an id, in one savepoint: a failure leaves the registry as it was. Does nothing on a
// database without data_table_field_registry. Throws "检查字段注册表失败: …", "停用旧字段注册记录
// 失败: …" or "同步字段注册记录失败: …".
void sync_data_table_field_registry(sqlite::Connection& conn, const DataTableMeta& meta);

// Fills every absent or empty field id from the meta's file_id and the field's column.
void fill_missing_field_ids(DataTableMeta& meta);

}  // namespace tallow::data_table
