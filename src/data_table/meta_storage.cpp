/*
 * Reads and writes a table's meta as JSON text in its recognition row, and keeps the field
 * registry in step with it. Load and save both complete missing field ids first and sync the
 * registry last, so the registry sees the same ids as the meta. The sync marks the table's rows
 * inactive and then revives those of the current fields, which keeps a record of fields that are
 * gone.
 */
#include "data_table/meta_storage.h"

#include "base/time.h"
#include "data_table/field_identity.h"
#include "data_table/mirror.h"
#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

void fill_missing_field_ids(DataTableMeta& meta) {
  for (MetaField& f : meta.fields) {
    // An empty id counts as missing. An existing id is kept even when the field now sits in
    // another column.
    if (!f.field_id || f.field_id->empty())
      f.field_id = derive_stable_field_id(meta.file_id, f.column);
  }
}

std::optional<DataTableMeta> load_data_table_meta(sqlite::Connection& conn,
                                                  std::string_view resource_id) {
  // There are two ways to find nothing, no row (outer optional) and a NULL column (inner
  // optional); value_or folds them into one.
  const std::optional<std::string> text = with_sql_error_prefix("查询 data_table_meta 失败: ", [&] {
    return conn
        .query_optional(
            "SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?",
            [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); }, resource_id)
        .value_or(std::nullopt);
  });
  if (!text || text->empty()) return std::nullopt;
  DataTableMeta meta;
  try {
    meta = parse_data_table_meta(*text);
  } catch (const json::DecodeError& e) {
    throw Error("解析 data_table_meta JSON 失败: " + std::string(e.what()));
  }
  fill_missing_field_ids(meta);
  // Loading therefore writes to the database as well. The ids derived just above reach the
  // registry but not the stored JSON, so they are derived again on each load until a save.
  sync_data_table_field_registry(conn, meta);
  return meta;
}

void save_data_table_meta(sqlite::Connection& conn, std::string_view resource_id,
                          const DataTableMeta& meta) {
  DataTableMeta copy = meta;
  fill_missing_field_ids(copy);
  const std::string text = serialize_data_table_meta(copy);
  const std::string now = base::now_rfc3339_utc();
  // On conflict created_at is left out of the update, so the row keeps its first creation time.
  // The row is keyed by resource_id, while ids and registry use the meta's file_id, so both must
  // name the same table.
  with_sql_error_prefix("UPSERT data_table_meta 失败: ", [&] {
    conn.execute(
        "INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
        " VALUES (?, ?, ?, ?) ON CONFLICT(file_id) DO UPDATE SET"
        " data_table_meta = excluded.data_table_meta, updated_at = excluded.updated_at",
        resource_id, text, now, now);
  });
  sync_data_table_field_registry(conn, copy);
}

void sync_data_table_field_registry(sqlite::Connection& conn, const DataTableMeta& meta) {
  const bool exists = with_sql_error_prefix("检查字段注册表失败: ", [&] {
    return conn.query_row(
        "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table'"
        " AND name='data_table_field_registry')",
        [](sqlite::Statement& s) { return s.get<bool>(0); });
  });
  if (!exists) return;
  const std::string now = base::now_rfc3339_utc();

  // Declared outside the two steps so that it spans both while each keeps its own error text. An
  // exception before release() undoes the retiring along with the upserts.
  std::optional<sqlite::Savepoint> savepoint;
  with_sql_error_prefix("停用旧字段注册记录失败: ", [&] {
    savepoint.emplace(conn, "field_registry_sync");
    conn.execute(
        "UPDATE data_table_field_registry SET is_active = 0, last_seen_at = ?1"
        " WHERE data_table_resource_id = ?2",
        now, meta.file_id);
  });
  with_sql_error_prefix("同步字段注册记录失败: ", [&] {
    // first_seen_at is set only on insert, so a field that disappears and later returns keeps its
    // original first sighting.
    sqlite::Statement& upsert = conn.prepare_cached(
        "INSERT INTO data_table_field_registry ("
        " data_table_resource_id, field_id, display_name, semantic_path,"
        " mirror_column_name, field_position, is_active, first_seen_at, last_seen_at"
        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7)"
        " ON CONFLICT(data_table_resource_id, field_id) DO UPDATE SET"
        " display_name = excluded.display_name,"
        " semantic_path = excluded.semantic_path,"
        " mirror_column_name = excluded.mirror_column_name,"
        " field_position = excluded.field_position,"
        " is_active = 1,"
        " last_seen_at = excluded.last_seen_at");
    for (std::size_t i = 0; i < meta.fields.size(); ++i) {
      const MetaField& f = meta.fields[i];
      // Skipped fields still use up their index, so field_position is the zero-based place in the
      // meta's whole field list.
      if (!f.field_id || f.field_id->empty()) continue;
      const std::string column =
          sanitize_mirror_column_name(mirror_source_label(f.name, f.group_id, f.semantic_path));
      upsert.execute(meta.file_id, *f.field_id, f.name, f.semantic_path, column,
                     static_cast<std::int64_t>(i), now);
    }
    savepoint->release();
  });
}

}  // namespace tallow::data_table
