/*
 * Carries out data table requests: creation, sync, re-recognition, queries, views, and cell and
 * row writes. The meta and the SQLite mirror are built from the workbook in the resource's stored
 * folder, so queries first bring the mirror up to date and then run on a separate guarded reader
 * with the shared connection released. Writers of rows and cells take the table's writer lock or
 * the write gate, settle unfinished commits, and only then start their change. Where such a lock
 * and DbState are both held, DbState is taken second.
 */
#include "data_table/tables.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/file_names.h"
#include "base/markup_escape.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "data_table/extraction_commit.h"
#include "data_table/header_footer.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "data_table/mirror_sync.h"
#include "data_table/office_batch.h"
#include "data_table/parser.h"
#include "data_table/saved_views.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/table_rows.h"
#include "data_table/workbook_record.h"
#include "data_table/workbook_writer.h"
#include "db/data_table_names.h"
#include "db/data_table_write_lock.h"
#include "json/reader.h"
#include "mutations/catalog_error.h"
#include "mutations/create_resource.h"
#include "mutations/removal.h"
#include "office/ploverkit.h"

namespace tallow::json {
// No particular shape is required of the value: it is encoded back to text, so spacing of the
// request is not kept. out changes only after the encoding has finished.
void Codec<data_table::JsonText>::decode(const Value& v, type& out) {
  std::string text;
  detail::encode_value(v, text);
  out.text = std::move(text);
}
}  // namespace tallow::json

namespace tallow::data_table {

namespace fs = std::filesystem;

TALLOW_JSON_DEFINE_RECORD(CreateDataTableParams, "CreateDataTableParams",
                          field("workspaceId", &CreateDataTableParams::workspace_id),
                          optional("parentId", &CreateDataTableParams::parent_id),
                          field("name", &CreateDataTableParams::name),
                          field("headers", &CreateDataTableParams::headers),
                          optional("fieldTypes", &CreateDataTableParams::field_types),
                          optional("fieldComments", &CreateDataTableParams::field_comments),
                          optional("description", &CreateDataTableParams::description),
                          optional("headerLayout", &CreateDataTableParams::header_layout))
TALLOW_JSON_DEFINE_RECORD(HeaderLayoutGroup, "HeaderLayoutGroup",
                          optional("group", &HeaderLayoutGroup::group),
                          field("fields", &HeaderLayoutGroup::fields))

TALLOW_JSON_DEFINE_RECORD(DataTableSyncResult, "DataTableSyncResult",
                          field("resource_id", &DataTableSyncResult::resource_id),
                          field("file_path", &DataTableSyncResult::file_path),
                          field("table_name", &DataTableSyncResult::table_name),
                          field("row_count", &DataTableSyncResult::row_count),
                          field("synced_at", &DataTableSyncResult::synced_at))

TALLOW_JSON_DEFINE_RECORD(MirrorColumnInfo, "MirrorColumnInfo",
                          field("field_name", &MirrorColumnInfo::field_name),
                          optional("semantic_path", &MirrorColumnInfo::semantic_path),
                          field("sql_column_name", &MirrorColumnInfo::sql_column_name),
                          field("sqlite_type", &MirrorColumnInfo::sqlite_type))
TALLOW_JSON_DEFINE_RECORD(DataTableAiQueryResult, "DataTableAiQueryResult",
                          field("ok", &DataTableAiQueryResult::ok),
                          field("resource_id", &DataTableAiQueryResult::resource_id),
                          optional("rel_path", &DataTableAiQueryResult::rel_path),
                          field("schema", &DataTableAiQueryResult::schema),
                          field("rows", &DataTableAiQueryResult::rows),
                          field("row_count", &DataTableAiQueryResult::row_count),
                          optional("error", &DataTableAiQueryResult::error),
                          optional("warning", &DataTableAiQueryResult::warning).skip_if_none())
TALLOW_JSON_DEFINE_RECORD(ResolvedFileRef, "ResolvedFileRef",
                          field("resource_id", &ResolvedFileRef::resource_id),
                          field("rel_path", &ResolvedFileRef::rel_path),
                          field("name", &ResolvedFileRef::name))
TALLOW_JSON_DEFINE_RECORD(UpdateCellParams, "UpdateCellParams",
                          field("dataTableResourceId", &UpdateCellParams::data_table_resource_id),
                          field("rowNumber", &UpdateCellParams::row_number),
                          defaulted("rowNumberIsExcel", &UpdateCellParams::row_number_is_excel),
                          field("columnName", &UpdateCellParams::column_name),
                          field("value", &UpdateCellParams::value))

namespace {

constexpr std::string_view kXlsxSuffix = ".xlsx";

// A record written as generic JSON: every object's keys in byte order.
template <class T>
json::Value sorted_json(const T& record) {
  return json::parse(json::to_text(record));
}

struct ResourceRef {
  std::string id;
  std::string rel_path;
  std::string name;
};

// The workspace is part of the WHERE clause, so an id from another workspace gives the same error
// as an unknown one, and so does an Error raised by the query itself. The row only has to be a
// file; whether it holds a data table is left to later steps such as the meta lookup.
ResourceRef resolve_data_table_resource(sqlite::Connection& conn, std::string_view workspace_id,
                                        std::string_view resource_id) {
  try {
    return conn.query_row(
        "SELECT id, rel_path, name FROM resources WHERE id = ?1 AND workspace_id = ?2 AND kind = "
        "'file'",
        [](sqlite::Statement& s) {
          return ResourceRef{s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2)};
        },
        resource_id, workspace_id);
  } catch (const Error&) {
    throw Error(
        fmt::format("RESOURCE_NOT_FOUND: 数据表资源 {} 不属于当前工作空间或不是文件", resource_id));
  }
}

fs::path blob_path(const fs::path& dir, std::string_view workspace_id, const ResourceRef& ref) {
  return data_root::build_resource_blob_path(dir, workspace_id, ref.id, ref.name);
}

bool file_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Lists the meta's fields first, in meta order, then the mirror columns no field claimed, in
// mirror order. With fields x and y over mirror columns k and x, the answer is x, then k; y is
// left out because no column carries its name.
std::vector<MirrorColumnInfo> read_mirror_column_infos(sqlite::Connection& conn,
                                                       std::string_view resource_id,
                                                       const std::vector<MetaField>& fields) {
  std::vector<std::pair<std::string, std::string>> columns;
  try {
    columns = read_mirror_columns(conn, db::mirror_table_name(resource_id));
  } catch (const sqlite::SqliteError& e) {
    throw Error("读取镜像 schema 失败: " + e.text());
  }
  std::map<std::string, std::string, std::less<>> types(columns.begin(), columns.end());
  std::vector<MirrorColumnInfo> infos;
  std::set<std::string, std::less<>> claimed;
  for (const MetaField& f : fields) {
    std::string name =
        sanitize_mirror_column_name(mirror_source_label(f.name, f.group_id, f.semantic_path));
    const auto it = types.find(name);
    if (it == types.end()) continue;
    claimed.insert(name);
    infos.push_back({f.name, f.semantic_path, std::move(name), it->second});
  }
  for (const auto& [name, type] : columns) {
    if (!claimed.contains(name)) infos.push_back({name, std::nullopt, name, type});
  }
  return infos;
}

// Brings the mirror up to date for a query. A workbook that cannot be read leaves a mirror built
// before as it is, and the query answers from it: the answer is then the notice to pass on.
std::optional<std::string> sync_for_query(sqlite::Connection& conn, const fs::path& path,
                                          const std::string& resource_id) {
  try {
    sync_xlsx_to_sqlite(conn, path, resource_id, MirrorRebuild::IfWorkbookChanged,
                        SidecarColumns::Ignore);
    return std::nullopt;
  } catch (const UnreadableWorkbook& e) {
    // With no earlier mirror there is nothing to answer from, so the bare throw passes the same
    // UnreadableWorkbook on. Other kinds of error are not caught here and never become a notice.
    if (!mirror_exists(conn, resource_id)) throw;
    std::string notice = std::string(kUnreadableWorkbookNotice) + e.text();
    base::write_stderr_line("数据表 " + resource_id + ": " + notice + "\n");
    return notice;
  }
}

DataTableAiQueryResult ai_failure(std::string resource_id, DataTableQueryError error) {
  DataTableAiQueryResult r;
  r.resource_id = std::move(resource_id);
  r.error = std::move(error);
  return r;
}

// The final component of a name typed by the assistant ("/" or "\" separate components); the
// whole text when there is none.
std::string lookup_name(std::string_view file_name) {
  std::string_view rest = file_name;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const std::size_t cut = rest.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  // These forms name no file: "///" leaves nothing, "." and ".." are directories, and "C:" is a
  // bare drive. The text is then looked up as typed. A trailing separator alone does no harm:
  // "a/b.xlsx/" has already become "b.xlsx".
  if (last.empty() || last == "." || last == ".." ||
      (cut == std::string_view::npos && last.ends_with(':'))) {
    return std::string(file_name);
  }
  return std::string(last);
}

// The stored name of a new table: its name with ".xlsx" unless it ends so, made safe as a file name.
std::string new_table_file_name(std::string_view name) {
  const bool has_suffix = name.size() >= 5 && name.ends_with(kXlsxSuffix);
  return base::to_safe_file_name(has_suffix ? std::string(name) : std::string(name) + ".xlsx");
}

// The page header's title: the name without ".xlsx". The name is the user's (or the assistant's)
// text, so it goes into the header's HTML as text.
std::string new_table_title(std::string_view name) {
  const std::string_view title =
      name.ends_with(kXlsxSuffix) ? name.substr(0, name.size() - kXlsxSuffix.size()) : name;
  return "<span style=\"font-size:14pt\">" + base::escape_markup(title) + "</span>";
}

// Types and comments are addressed by one running position across all groups, so the groups
// together must match the headers. Groups of 2 and 1 fields need exactly 3 headers; with 4 the
// request is refused.
void check_header_layout_size(const std::vector<HeaderLayoutGroup>& groups, std::size_t headers) {
  std::size_t total = 0;
  for (const HeaderLayoutGroup& g : groups) total += g.fields.size();
  if (total == headers) return;
  throw Error(fmt::format(
      "header_layout 字段总数({})与 headers 长度({})不匹配 — header_layout 中所有 fields "
      "的元素总数必须等于 headers 长度",
      total, headers));
}

}  // namespace

// Builds the meta of a table with a two-row header and no data yet. A group "A" with x and y,
// followed by an unlabelled group with z, gives positions 0, 1 and 2, group ids g_1, g_1 and none,
// the paths "A/x" and "A/y", and a rowspan of 2 for z alone.
std::optional<DataTableMeta> build_data_table_meta_for_new_table(
    std::string_view resource_id, std::string_view file_path,
    const std::vector<HeaderLayoutGroup>& groups, const std::vector<std::string>& types,
    const std::vector<std::string>& comments, const std::optional<std::string>& description) {
  std::size_t total = 0;
  for (const HeaderLayoutGroup& g : groups) total += g.fields.size();
  // A mismatch is answered with nothing, not with an error: create_table then writes the workbook
  // without a meta and reads it back with no header hint. The size tests also keep types[position]
  // and comments[position] in range below.
  if (total == 0 || types.size() != total || comments.size() != total) return std::nullopt;
  const std::string now = base::now_rfc3339_utc();
  DataTableMeta meta;
  meta.version = std::string(kMetaVersion);
  meta.file_id = std::string(resource_id);
  meta.file_path = std::string(file_path);
  meta.data_sheet = "数据";
  meta.header_row = 1;
  meta.data_start_row = 3;
  // An end one below the start stands for an empty range: rows 3 to 2 hold no row, and
  // update_table_cell counts them as 0.
  meta.data_end_row = 2;
  meta.header_rows = 2;
  meta.non_data_markers = default_non_data_markers();
  meta.last_synced_at = meta.created_at = meta.updated_at = now;
  meta.description = description;
  std::size_t position = 0;
  std::size_t labelled = 0;
  for (const HeaderLayoutGroup& g : groups) {
    std::optional<std::string> group_id;
    if (g.group) group_id = fmt::format("g_{}", ++labelled);
    for (const std::string& name : g.fields) {
      MetaField f;
      f.name = name;
      f.column = excel_column_letters(position);
      f.type = types[position];
      if (!comments[position].empty()) f.comment = comments[position];
      f.group_id = group_id;
      f.group_label = g.group;
      if (g.group) f.semantic_path = *g.group + "/" + name;
      f.header_rowspan = g.group ? 1u : 2u;
      f.header_colspan = 1u;
      meta.data_columns.push_back(f.column);
      meta.fields.push_back(std::move(f));
      ++position;
    }
  }
  return meta;
}

// create_table calls this from a handler while another error is on its way out, so a failure here
// is logged and does not replace that error. The write gate is taken before DbState, and the
// deletion runs with both held.
void remove_created_resource(const fs::path& dir, const db::DbState& db,
                             const std::string& workspace_id,
                             const std::string& resource_id) noexcept {
  try {
    std::unique_lock gate(db::data_table_write_gate());
    auto conn = db::lock_db(db);
    mutations::hard_delete_resource_subtree(*conn, dir, workspace_id, {resource_id});
  } catch (const std::exception& e) {
    base::write_stderr_line("未能移除创建失败的资源 " + resource_id + ": " + e.what() + "\n");
  }
}

namespace {

// Inside the caller's transaction: a new table's meta, page header and footer, and its mirror
// with the mirror's stamp.
MirrorSyncOutcome store_new_table_parts(sqlite::Connection& conn, const std::string& id,
                                        const fs::path& path, const DataTableMeta& meta,
                                        const std::string& title) {
  save_data_table_meta(conn, id, meta);
  const std::string now = base::now_rfc3339_utc();
  upsert_data_table_header_footer(
      conn, {id, "", title, "", "", std::string(kDefaultFooterCenter), "", false, false, now, now});
  return sync_xlsx_to_sqlite(conn, path, id, MirrorRebuild::Always, SidecarColumns::Ignore);
}

// Removes a stored-file folder that a creation made before its rows were committed.
void remove_uncommitted_folder(const fs::path& folder) noexcept {
  // The error_code overload keeps a filesystem error from being thrown inside a noexcept function,
  // which would end the process. A folder that is already gone is no error. Everything in the
  // folder goes, so the path must be the resource's own folder.
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) {
    base::write_stderr_line("未能移除创建失败的数据表文件夹 " + folder.string() + ": " +
                            ec.message() + "\n");
  }
}

}  // namespace

// Whole or nothing across a crash: the workbook is written first, then the row, meta, page header
// and footer, mirror and its stamp commit in one transaction. DbState is held from before the
// stored folder exists until that commit, so the recovery pass (which removes stored folders no
// row names, deciding under DbState) never takes a folder whose row is about to commit. A process
// killed before the commit leaves a folder without a row, which that pass removes; after it, at
// most the recorded size and the manifests are behind, which the pass brings in line.
DataTableSyncResult create_table(const fs::path& dir, const db::DbState& db,
                                 const CreateDataTableParams& params, PartialCreation partial) {
  const std::size_t n = params.headers.size();
  const std::vector<std::string> types =
      params.field_types.value_or(std::vector<std::string>(n, "text"));
  const std::vector<std::string> comments =
      params.field_comments.value_or(std::vector<std::string>(n));
  const std::string title = new_table_title(params.name);

  DataTableSyncResult result;
  mutations::NewResource node;
  {
    auto conn = db::lock_db(db);
    node = mutations::prepare_resource_node(
        *conn, {params.workspace_id, params.parent_id, new_table_file_name(params.name), "file",
                std::nullopt, std::string(kDataTableMime)});
    // Built from node.params.name, which has been through the suffix and safe-name steps, and not
    // from params.name. blob_path later works from the stored name and has to arrive at the same
    // file.
    const fs::path path =
        data_root::build_resource_blob_path(dir, params.workspace_id, node.id, node.params.name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw Error("创建 blob 目录失败: " + ec.message());
    // From here on a failure can leave a folder on disk. The handler runs after tx has been
    // destroyed but with conn still locked, since conn lives outside the try, so the folder is
    // gone before the next holder of DbState looks.
    try {
      std::optional<DataTableMeta> layout;
      if (params.header_layout) {
        check_header_layout_size(*params.header_layout, n);
        layout = build_data_table_meta_for_new_table(node.id, path.string(), *params.header_layout,
                                                     types, comments, params.description);
      }
      DataTableWorkbook book;
      book.headers = params.headers;
      book.types = types;
      book.comments = comments;
      book.description = params.description;
      book.header.center = title;
      book.footer.center = std::string(kDefaultFooterCenter);
      book.meta = layout;
      write_data_table_workbook(path, book);
      // The meta to be stored is read back from the finished workbook and not copied from layout,
      // so it describes what the parser finds in the file. Of the layout, only the header-row
      // count is passed on.
      const DataTableMeta meta = build_data_table_meta_from_xlsx(
          path, node.id, comments, params.description,
          layout ? std::optional<std::uint32_t>(layout->header_rows) : std::nullopt);

      // The optional lets the transaction start inside a small try of its own and still outlive
      // that block. Immediate takes SQLite's write lock at once, so a database busy with another
      // writer fails here and not halfway through the inserts.
      std::optional<sqlite::Transaction> tx;
      try {
        tx.emplace(*conn, sqlite::Behavior::Immediate);
        mutations::insert_resource_rows(*conn, node);
      } catch (const sqlite::SqliteError& e) {
        throw mutations::CatalogError::sqlite(e);
      }
      const MirrorSyncOutcome mirror = store_new_table_parts(*conn, node.id, path, meta, title);
      try {
        tx->commit();
      } catch (const sqlite::SqliteError& e) {
        throw mutations::CatalogError::sqlite(e);
      }
      result = {node.id, meta.file_path, mirror.table_name, mirror.row_count, mirror.synced_at};
    } catch (const Error&) {
      remove_uncommitted_folder(path.parent_path());
      throw;
    }
  }
  // These steps follow the commit, so their failure no longer undoes the table by itself. Only
  // PartialCreation::Remove takes the committed resource away again; otherwise it stays. The
  // caller gets the error in both cases.
  try {
    auto conn = db::lock_db(db);
    mutations::write_new_resource_manifest(*conn, dir, node);
    record_workbook_file(*conn, dir, node.id);
  } catch (const Error&) {
    // The guard from the try block is already released when this handler runs.
    // remove_created_resource depends on that, because it takes the write gate and then locks
    // DbState itself.
    if (partial == PartialCreation::Remove) {
      remove_created_resource(dir, db, params.workspace_id, node.id);
    }
    throw;
  }
  return result;
}

// Gives a resource that already has its workbook the meta, header and footer, and mirror that
// create_table stores. The workbook is read before the transaction starts, so an unreadable one
// changes nothing. No comments, description or header hint are passed, so the meta rests on the
// file alone. The caller must not have a transaction open, as SQLite does not nest them.
void finish_half_made_table(sqlite::Connection& conn, const fs::path& profile_dir,
                            const std::string& resource_id, const fs::path& workbook,
                            const std::string& name) {
  const DataTableMeta meta = build_data_table_meta_from_xlsx(workbook, resource_id, {},
                                                             std::nullopt, std::nullopt);
  {
    std::optional<sqlite::Transaction> tx;
    // tx is filled inside the lambda but owned by this block, so it is still open for the next
    // step and ends uncommitted if that step throws.
    with_sql_error_prefix("开启事务失败: ", [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
    store_new_table_parts(conn, resource_id, workbook, meta, new_table_title(name));
    with_sql_error_prefix("提交事务失败: ", [&] { tx->commit(); });
  }
  record_workbook_file(conn, profile_dir, resource_id);
}

// Failed lookup, sync and query steps come back as a coded result, where query_table lets them
// throw. The order matters: the sync comes before the schema so that the columns match the rows
// queried, and the schema before the query because its SQL names are handed to the query and to
// the error classification.
DataTableAiQueryResult query_table_for_ai(const fs::path& dir, const db::DbState& db,
                                          const std::string& workspace_id,
                                          const std::string& resource_id, const std::string& sql) {
  std::optional<db::DbState::Guard> conn(db::lock_db(db));
  ResourceRef ref;
  try {
    ref = resolve_data_table_resource(**conn, workspace_id, resource_id);
  } catch (const Error& e) {
    return ai_failure(resource_id, {"RESOURCE_NOT_FOUND", e.text(), {}});
  }
  const fs::path path = blob_path(dir, workspace_id, ref);
  if (!file_exists(path)) {
    return ai_failure(resource_id,
                      {"RESOURCE_BLOB_NOT_FOUND", "数据表文件不存在: " + ref.rel_path, {}});
  }
  std::optional<std::string> warning;
  try {
    warning = sync_for_query(**conn, path, ref.id);
  } catch (const Error& e) {
    return ai_failure(resource_id, {"MIRROR_SYNC_FAILED", e.text(), {}});
  }
  const std::optional<DataTableMeta> meta = load_data_table_meta(**conn, ref.id);
  if (!meta) {
    return ai_failure(resource_id,
                      {"DATA_TABLE_META_NOT_FOUND", "资源未初始化为数据表，缺少字段元数据", {}});
  }
  DataTableAiQueryResult result;
  result.resource_id = ref.id;
  result.schema = read_mirror_column_infos(**conn, ref.id, meta->fields);
  std::vector<std::string> available;
  for (const MirrorColumnInfo& c : result.schema) available.push_back(c.sql_column_name);
  // The query runs on a reader of its own, the shared connection free again.
  const fs::path database = (*conn)->file_path();
  // The database path had to be read first, because the guard is gone after this. From here a long
  // query no longer holds up other users of the shared connection.
  conn.reset();
  try {
    sqlite::Connection reader = open_guarded_reader(database);
    result.rows.text = run_ai_query_on_current_data_table(reader, ref.id, sql, available);
  } catch (const DataTableQueryFailure& e) {
    return ai_failure(resource_id, e.error());
  } catch (const sqlite::SqliteError& e) {
    return ai_failure(resource_id, classify_query_sql_error(e.text(), available));
  }
  result.ok = true;
  result.warning = std::move(warning);
  result.rel_path = ref.rel_path;
  // Counts the elements of the returned array, so it agrees with rows and says nothing of rows
  // that a LIMIT in the query left out.
  result.row_count = static_cast<std::int64_t>(json::parse(result.rows.text).as_array().size());
  return result;
}

// Answers rows only: if an unreadable workbook is covered by an earlier mirror, the notice goes to
// stderr and not to the caller. Errors pass through as exceptions. The inner block ends the
// DbState guard before the reader runs the query.
JsonText query_table(const fs::path& dir, const db::DbState& db, const std::string& workspace_id,
                     const std::string& resource_id, const std::string& sql) {
  ResourceRef ref;
  fs::path database;
  {
    auto conn = db::lock_db(db);
    ref = resolve_data_table_resource(*conn, workspace_id, resource_id);
    sync_for_query(*conn, blob_path(dir, workspace_id, ref), ref.id);
    database = conn->file_path();
  }
  sqlite::Connection reader = open_guarded_reader(database);
  return {run_mirror_select_query(reader, ref.id, sql)};
}

DataTableSyncResult sync_table(const fs::path& dir, const db::DbState& db,
                               const std::string& workspace_id, const std::string& resource_id,
                               const std::string& rel_path) {
  rel_path_file_name(rel_path);
  // One guard spans the reading of the old header count and the rebuild, so the hint belongs to
  // the very meta that is being replaced.
  auto conn = db::lock_db(db);
  // The workbook is the resource's own stored file, whatever the request's path says.
  const ResourceRef ref = resolve_data_table_resource(*conn, workspace_id, resource_id);
  const fs::path path = blob_path(dir, workspace_id, ref);
  std::optional<std::uint32_t> hint;
  try {
    const std::optional<DataTableMeta> old = load_data_table_meta(*conn, resource_id);
    // A count above 1 is passed on so that a multi-row header is taken as one again; 0 or 1 leaves
    // the hint empty and the recognition to the parser.
    if (old && old->header_rows > 1) hint = old->header_rows;
  } catch (const Error&) {
    hint.reset();  // an unreadable meta counts as none
  }
  return rebuild_data_table_meta_from_xlsx(*conn, path, resource_id, {}, std::nullopt, hint);
}

DataTableSyncResult re_recognize_table(const fs::path& dir, const db::DbState& db,
                                       const std::string& workspace_id,
                                       const std::string& resource_id,
                                       const std::string& rel_path) {
  rel_path_file_name(rel_path);
  // The annotations are read, the meta rebuilt and the annotations put back under the table's
  // writer lock, so no other writer's meta change falls between them.
  db::DataTableWriterLock writer(resource_id);
  // Recovery comes before the old meta is read, so the annotations kept below are those of the
  // settled table.
  recover_unfinished_commits_of_table(dir, db, resource_id);
  fs::path path;
  std::optional<DataTableMeta> old;
  {
    auto conn = db::lock_db(db);
    const ResourceRef ref = resolve_data_table_resource(*conn, workspace_id, resource_id);
    path = blob_path(dir, workspace_id, ref);
    if (!file_exists(path)) throw Error("XLSX 文件不存在: " + path.string());
    old = load_data_table_meta(*conn, resource_id);
  }
  std::optional<std::string> description;
  std::optional<std::uint32_t> hint;
  // Annotations are matched by field name. A column whose header changed from "p" to "q" counts as
  // a new field and does not take over the old comment or hidden state. Where two old fields share
  // a name, the later comment wins.
  std::map<std::string, std::string, std::less<>> comments;
  std::set<std::string, std::less<>> hidden;
  if (old) {
    description = old->description;
    if (old->header_rows > 1) hint = old->header_rows;
    for (const MetaField& f : old->fields) {
      if (f.comment && !f.comment->empty()) comments[f.name] = *f.comment;
      if (!f.visible) hidden.insert(f.name);
    }
  }
  DataTableSyncResult result;
  {
    auto conn = db::lock_db(db);
    // Only the description and the header count travel with the rebuild. Comments and hidden flags
    // are put back afterwards, because they have to be matched against the fields the rebuild
    // finds.
    result = rebuild_data_table_meta_from_xlsx(*conn, path, resource_id, {}, description, hint);
  }
  auto conn = db::lock_db(db);
  std::optional<DataTableMeta> rebuilt = load_data_table_meta(*conn, resource_id);
  if (rebuilt) {
    bool changed = false;
    for (MetaField& f : rebuilt->fields) {
      // A comment already in the rebuilt meta wins; the old one only fills a gap. Visibility is
      // changed one way: a field hidden before is hidden again, and none is made visible.
      if ((!f.comment || f.comment->empty()) && comments.contains(f.name)) {
        f.comment = comments.find(f.name)->second;
        changed = true;
      }
      if (hidden.contains(f.name) && f.visible) {
        f.visible = false;
        changed = true;
      }
    }
    if (changed) save_data_table_meta(*conn, resource_id, *rebuilt);
  }
  return result;
}

json::Value table_meta_json(const db::DbState& db, const std::string& resource_id) {
  auto conn = db::lock_db(db);
  const std::optional<DataTableMeta> meta = load_data_table_meta(*conn, resource_id);
  if (!meta) return json::Value();
  return json::parse(serialize_data_table_meta(*meta));
}

json::Value list_table_views(const db::DbState& db, const std::string& workspace_id,
                             const std::string& resource_id) {
  auto conn = db::lock_db(db);
  // The lookup refuses an id from another workspace before its views are listed. The mirror is not
  // brought up to date, so listing does not depend on a readable workbook.
  const ResourceRef ref = resolve_data_table_resource(*conn, workspace_id, resource_id);
  return sorted_json(list_data_table_views_for_file(*conn, ref.id));
}

namespace {

// The owner of a view name: the data table that holds it, or none.
std::optional<std::string> view_owner(sqlite::Connection& conn, std::string_view view_name) {
  try {
    return conn.query_optional(
        "SELECT file_id FROM data_table_views WHERE view_name = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, view_name);
  } catch (const Error& e) {
    throw Error("查询视图归属失败: " + e.text());
  }
}

// Resolves the table and brings its mirror up to date (unchanged workbooks are not re-read).
ResourceRef resolve_synced_table(const fs::path& dir, sqlite::Connection& conn,
                                 const std::string& workspace_id, const std::string& resource_id) {
  ResourceRef ref = resolve_data_table_resource(conn, workspace_id, resource_id);
  sync_for_query(conn, blob_path(dir, workspace_id, ref), ref.id);
  return ref;
}

}  // namespace

// Answers the name the view was saved under, which can differ from view_name and is the one to
// hand to query_table_view. The mirror is synced first so that the access check and the save meet
// its current columns.
std::string create_table_view(const fs::path& dir, const db::DbState& db,
                              const std::string& workspace_id, const std::string& resource_id,
                              const std::string& view_name, const std::string& query_sql,
                              const std::optional<std::string>& description) {
  auto conn = db::lock_db(db);
  const ResourceRef ref = resolve_synced_table(dir, *conn, workspace_id, resource_id);
  const std::optional<std::string> owner = view_owner(*conn, view_name);
  // A name this table already owns is kept, so saving under it again addresses the same view. A
  // free name, or one another table holds, goes through build_physical_view_name with the table's
  // id; a free name has an empty owner, and an empty optional never equals an id.
  const std::string physical =
      owner == ref.id ? view_name : build_physical_view_name(ref.id, view_name);
  const std::string rewritten = validate_data_table_view_sql(ref.id, query_sql);
  // The check is given the rewritten SQL because that is the text to be saved; checking query_sql
  // would judge a different statement. A throw here comes before the save.
  check_view_sql_access(*conn, ref.id, rewritten);
  save_data_table_view(*conn, ref.id, physical, rewritten, description);
  return physical;
}

JsonText query_table_view(const fs::path& dir, const db::DbState& db,
                          const std::string& workspace_id, const std::string& resource_id,
                          const std::string& view_name) {
  ResourceRef ref;
  fs::path database;
  {
    auto conn = db::lock_db(db);
    ref = resolve_synced_table(dir, *conn, workspace_id, resource_id);
    try {
      // SQL has no bound parameter for a view name, so the name is joined to the SELECT below as
      // it stands and must first pass as an identifier.
      validate_sql_identifier(view_name);
    } catch (const Error& e) {
      throw Error("无效的视图名 '" + view_name + "': " + e.text());
    }
    // An unknown view has an empty owner, which differs from every id, so it gets the same error
    // as a view of another table.
    if (view_owner(*conn, view_name) != ref.id) {
      throw Error("VIEW_RESOURCE_MISMATCH: 视图 " + view_name + " 不属于当前数据表");
    }
    database = conn->file_path();
  }
  sqlite::Connection reader = open_guarded_reader(database);
  return {run_mirror_select_query(reader, ref.id, "SELECT * FROM " + view_name)};
}

// No sync is made, so an unreadable workbook does not stop this call before the deletion. The
// table's id is handed over along with the view's name.
void drop_table_view(const db::DbState& db, const std::string& workspace_id,
                     const std::string& resource_id, const std::string& view_name) {
  auto conn = db::lock_db(db);
  const ResourceRef ref = resolve_data_table_resource(*conn, workspace_id, resource_id);
  delete_data_table_view(*conn, ref.id, view_name);
}

ResolvedFileRef resolve_file_by_name(const db::DbState& db, const std::string& workspace_id,
                                     const std::string& file_name) {
  auto conn = db::lock_db(db);
  // Only the last component is searched for: folders typed before it do not narrow the search, and
  // the answer's name is this component as well.
  const std::string name = lookup_name(file_name);
  std::optional<std::string> rel_path;
  try {
    // Until the split below, rel_path holds the id and the path joined by a newline: "r1",
    // newline, "a/b.xlsx" comes apart as "r1" and "a/b.xlsx". The split is at the first newline,
    // so the id must not contain one, while the path may.
    rel_path = conn->query_optional(
        "SELECT id, rel_path FROM resources WHERE workspace_id = ?1 AND name = ?2 AND kind = "
        "'file' LIMIT 1",
        [](sqlite::Statement& s) { return s.get<std::string>(0) + '\n' + s.get<std::string>(1); },
        workspace_id, name);
  } catch (const sqlite::SqliteError& e) {
    throw Error("查询资源失败: " + e.text());
  }
  if (!rel_path) {
    throw Error(
        fmt::format("未找到文件「{}」(workspace={})。请确认文件名是否正确,或使用 fs_list "
                    "查看当前空间文件列表。",
                    name, workspace_id));
  }
  const std::size_t cut = rel_path->find('\n');
  return {rel_path->substr(0, cut), rel_path->substr(cut + 1), name};
}

// Shows the order the row writers share: lock the table, settle what an earlier commit left
// unfinished, then write. A write started before the recovery would build on a state that the
// recovery may still change.
DataTableRowsWriteResult save_table_rows(const fs::path& dir, const db::DbState& db,
                                         const SaveDataTableRowsParams& params) {
  db::DataTableWriterLock writer(params.resource_id);
  recover_unfinished_commits_of_table(dir, db, params.resource_id);
  // Declared after writer and so destroyed before it: its destructor runs with the writer lock
  // still held, whether the save returns or throws.
  const RecordWorkbookOnExit record(dir, db, params.resource_id);
  return save_data_table_rows(dir, db, params);
}

DataTableRowsWriteResult append_table_rows(const fs::path& dir, const db::DbState& db,
                                           const AppendDataTableRowsParams& params) {
  db::DataTableWriterLock writer(params.resource_id);
  recover_unfinished_commits_of_table(dir, db, params.resource_id);
  const RecordWorkbookOnExit record(dir, db, params.resource_id);
  return append_data_table_rows(dir, db, params);
}

// Changes one cell through the external tool and then rebuilds the mirror from the file. The
// checks on field, row, tool and workbook all come first, so a request they refuse never reaches
// the tool. This function holds DbState for the lookup and for each sync, not while the tool runs.
void update_table_cell(const fs::path& dir, const db::DbState& db, const UpdateCellParams& params) {
  const std::string& id = params.data_table_resource_id;
  db::DataTableWriterLock writer(id);
  recover_unfinished_commits_of_table(dir, db, id);
  std::optional<DataTableMeta> meta;
  fs::path path;
  {
    auto conn = db::lock_db(db);
    meta = load_data_table_meta(*conn, id);
    if (!meta) throw Error(fmt::format("数据表 {} 无 meta", id));
    path = locate_data_table_workbook(*conn, dir, id, "查询数据表资源失败: ");
  }
  const auto& fields = meta->fields;
  // Plain names are tried over all fields before semantic paths. With fields "A/x" and "B/x", the
  // column name "x" takes the first of the two, and "B/x" reaches the second.
  auto field = std::find_if(fields.begin(), fields.end(),
                            [&](const MetaField& f) { return f.name == params.column_name; });
  if (field == fields.end()) {
    field = std::find_if(fields.begin(), fields.end(), [&](const MetaField& f) {
      return f.semantic_path && *f.semantic_path == params.column_name;
    });
  }
  if (field == fields.end()) throw Error(fmt::format("字段 {} 不存在", params.column_name));

  if (params.row_number == 0) throw Error("rowNumber 必须大于等于 1");
  const std::uint32_t start = meta->data_start_row;
  const std::uint32_t end = meta->data_end_row;
  std::uint32_t row = 0;
  if (params.row_number_is_excel) {
    row = params.row_number;
    // With a start of 3 and an end of 10, rows 3 and 10 pass while 2 and 11 are refused. An empty
    // table, 3 to 2, accepts no row.
    if (row < start || row > end) {
      throw Error(fmt::format("Excel 行号 {} 超出数据区 {}-{}", row, start, end));
    }
  } else {
    // Position 1 is the row at start: with a start of 3, position 4 is row 6. The result is kept
    // in 32 bits, so position 4294967295 would wrap round to row 1; being below start gives that
    // away.
    row = start + params.row_number - 1;
    if (row < start) throw Error("rowNumber 溢出");
    if (row > end) {
      throw Error(fmt::format("数据区行号 {} 超出当前数据行数 {}", params.row_number,
                              end >= start ? end - start + 1 : 0));
    }
  }
  const std::optional<fs::path> tool = office::locate_ploverkit_executable();
  if (!tool) throw Error("未找到 Ploverkit,无法更新单元格");
  // The meta counts from where the used area starts; the tool is sent the sheet's own cell.
  const GridOrigin origin = read_workbook_data_rows(path, *meta).origin;
  // Reading the origin above has a second effect: a workbook that cannot be parsed is refused
  // before the tool is started.
  const std::vector<CellSetCommand> batch{
      {cell_address(meta->data_sheet, origin, field->column, row), params.value, field->type}};
  // Each call locks DbState and releases it again, so the lock is not held across the tool's run.
  // The rebuild is unconditional and passes SidecarColumns::Keep, where the syncs made for queries
  // pass Ignore.
  const auto sync = [&] {
    auto conn = db::lock_db(db);
    sync_xlsx_to_sqlite(*conn, path, id, MirrorRebuild::Always, SidecarColumns::Keep);
  };
  // From here on the workbook may change, so this object must be destroyed on every way out,
  // including a throw from the tool or the sync. Requests refused earlier never create it.
  const RecordWorkbookOnExit record(dir, db, id);
  apply_cell_batch(*tool, dir, path, batch, "Ploverkit set 失败: ", [&] {
    try {
      sync();
    } catch (const Error&) {
      // the item's failure is the error shown; the next sync brings the mirror in line
    }
  });
  // Unlike in the callback, a failed sync is reported here: the batch has been applied to the
  // workbook, and the prefix tells the caller that it is the mirror that is behind.
  try {
    sync();
  } catch (const Error& e) {
    throw Error("同步 SQLite 镜像失败: " + e.text());
  }
}

DeleteFileRowsResult delete_file_rows(const fs::path& dir, const db::DbState& db,
                                      const std::string& file_resource_id,
                                      const std::optional<std::string>& data_table_id) {
  // With a table named, its writer lock is enough, and it lives to the end of this block so that
  // it covers both the recovery and the deletion.
  if (data_table_id) {
    db::DataTableWriterLock writer(*data_table_id);
    recover_unfinished_commits_of_table(dir, db, *data_table_id);
    return delete_file_data_rows(dir, db, file_resource_id, data_table_id);
  }
  // Without a named table there is no single writer lock to take, so the exclusive gate stands in
  // for it and is held across the recovery and the deletion.
  std::unique_lock gate(db::data_table_write_gate());
  // Holding the gate exclusively, no commit is live in any table.
  recover_unfinished_commits_for_file_rows(dir, db, file_resource_id,
                                           table_named_by_file_extraction(db, file_resource_id));
  return delete_file_data_rows(dir, db, file_resource_id, std::nullopt);
}

// The profile serves the recovery only; the reconciliation itself is given just the database and
// the parameters. No RecordWorkbookOnExit is created here, unlike in the functions that write rows
// to the workbook.
ReconcileRecognitionResult reconcile_table_recognition(const ProfileDirSource& profile,
                                                       const db::DbState& db,
                                                       const ReconcileParams& params) {
  db::DataTableWriterLock writer(params.data_table_resource_id);
  recover_unfinished_commits_of_table(profile, db, params.data_table_resource_id);
  return reconcile_recognition_sources(db, params);
}

SaveRowsWithDeletionsResult save_table_rows_with_deletions(
    const fs::path& dir, const db::DbState& db, const SaveRowsWithDeletionsParams& params) {
  db::DataTableWriterLock writer(params.resource_id);
  recover_unfinished_commits_of_table(dir, db, params.resource_id);
  // This has to stay below the writer lock: declared above it, its destructor would run after the
  // lock had been released.
  const RecordWorkbookOnExit record(dir, db, params.resource_id);
  return save_rows_with_deletions(dir, db, params);
}

}  // namespace tallow::data_table
