/*
 * Keeps a log of metadata work, deletes metadata rows whose domain is not 'user', and writes a
 * workspace's metadata out as a JSON file. Recalling the log turns a loosely filled request into
 * exact filters and hands them to one query. The export is driven by print_export, which counts
 * and reads the rows in one snapshot and calls back twice over: first to open the target file,
 * then to hand over finished pieces of text. The file takes its final name only after that
 * function has returned. Column lists and the code reading them are matched by position, so they
 * must change together.
 */
#include "metadata/operations.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/file_names.h"
#include "base/fs.h"
#include "base/time.h"
#include "base/unicode.h"
#include "json/writer.h"
#include "sqlite/sqlite.h"
#include "sqlite/transaction.h"

namespace tallow::metadata {

// These texts are stored in `operation_kind` and compared again by the queries, so changing one
// cuts the kind filter off from rows logged under the old text.
std::string_view operation_kind_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::PutMetadata:
      return "put_metadata";
    case OperationKind::Filter:
      return "filter";
    case OperationKind::FindSimilar:
      return "find_similar";
    case OperationKind::HygieneDelete:
      return "hygiene_delete";
  }
  // Reached only by a value outside the enumerators; a new enumerator without a case of its own
  // would also be logged as "filter".
  return "filter";
}

// The time is written as RFC 3339 UTC text, the same shape default_since falls back to, because
// query_meta_operations compares the two as text.
void log_operation(sqlite::Connection& conn, std::string_view workspace_id,
                   const std::optional<std::string>& resource_id, OperationKind kind,
                   const std::optional<std::string>& payload_summary) {
  try {
    conn.prepare_cached(
            "INSERT INTO meta_operations(workspace_id, resource_id, operation_kind, "
            "payload_summary, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .execute(workspace_id, resource_id, operation_kind_name(kind), payload_summary,
                 base::now_rfc3339_utc());
  } catch (const Error&) {
    // The log is memory, not a record the caller depends on.
  }
}

namespace {

constexpr std::int64_t kDay = 86'400;

// The start of the recall window when the request names none: 24 hours before now, with the
// fraction dropped.
std::string default_since() {
  const std::int64_t now = base::now_utc().seconds;
  const std::int64_t first = base::days_from_civil(0, 1, 1) * kDay;
  const std::int64_t last = base::days_from_civil(10000, 1, 1) * kDay;
  // A text comparison needs four-digit years, so a clock that would put the result before year 0
  // or at year 10000 or later gives the epoch instead. Adding kDay to `first` tests the result,
  // not the present time.
  if (now < first + kDay || now - kDay >= last) return "1970-01-01T00:00:00+00:00";
  return base::format_rfc3339_utc({now - kDay, 0});
}

// "20260606T081530": the whole-second UTC time without separators.
std::string compact_stamp(std::int64_t seconds) {
  std::string out;
  for (char c : base::format_utc_seconds_z(seconds)) {
    // "2026-06-06T08:15:30Z" loses its dashes, colons and final Z; the T stays between date and
    // time. Colons in particular are not allowed in Windows file names.
    if (c != '-' && c != ':' && c != 'Z') out += c;
  }
  return out;
}

// One level of the export's indentation.
void indent(int level, std::string& out) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Writes the key and ": " only; the caller must add the value and then the comma or line end.
void member(int level, std::string_view key, std::string& out) {
  indent(level, out);
  json::write_string(key, out);
  out += ": ";
}

// `last` leaves out the comma, since JSON allows none before a closing brace.
void text_member(int level, std::string_view key, std::string_view value, bool last,
                 std::string& out) {
  member(level, key, out);
  json::write_string(value, out);
  out += last ? "\n" : ",\n";
}

// One item, its keys in byte order, at the items' level of nesting.
void write_export_item(sqlite::Statement& row, std::string& out) {
  // The positions follow kExportColumns: 0 to 7 come from the metadata row, 8 to 11 from its
  // resource as id, workspace, name, path. The keys below are written in another order, so each
  // value is read into a named local first.
  const std::string resource_id = row.get<std::string>(0);
  const std::string kind = row.get<std::string>(1);
  const float importance = row.get<float>(2);
  const std::string domain = row.get<std::string>(3);
  const std::string content = row.get<std::string>(4);
  const std::optional<std::string> model = row.get<std::optional<std::string>>(5);
  const std::string created = row.get<std::string>(6);
  const std::string updated = row.get<std::string>(7);
  const std::string r_id = row.get<std::string>(8);
  const std::string r_workspace = row.get<std::string>(9);
  const std::string r_name = row.get<std::string>(10);
  const std::string r_path = row.get<std::string>(11);

  indent(2, out);
  out += "{\n";
  text_member(3, "contentJson", content, false, out);
  text_member(3, "createdAt", created, false, out);
  text_member(3, "domain", domain, false, out);
  member(3, "importance", out);
  // Widening keeps the float's own value: one stored as the float nearest 0.1 is about
  // 0.1000000015 as a double.
  json::write_double(static_cast<double>(importance), out);  // the float's exact value
  out += ",\n";
  text_member(3, "metadataKind", kind, false, out);
  member(3, "modelId", out);
  if (model) {
    json::write_string(*model, out);
  } else {
    out += "null";
  }
  out += ",\n";
  member(3, "resource", out);
  out += "{\n";
  text_member(4, "id", r_id, false, out);
  text_member(4, "name", r_name, false, out);
  text_member(4, "relPath", r_path, false, out);
  text_member(4, "workspaceId", r_workspace, true, out);
  indent(3, out);
  out += "},\n";
  text_member(3, "resourceId", resource_id, false, out);
  text_member(3, "updatedAt", updated, true, out);
  indent(2, out);
  // No comma or line end here: print_export writes the separator in front of each item, so the
  // last one needs no special case.
  out += "}";
}

// Adds one IN condition, or nothing for an absent or empty list, which therefore means no
// restriction. `n` is the next free placeholder number and is carried from call to call. With n =
// 2, the domains "user" and "ai-summary" add " AND rm.domain IN (?2,?3)" and leave n = 4 for the
// kinds. The values are bound, but `column` goes into the SQL as it is, so it must be a fixed
// name.
void append_in_list(std::string_view column, const std::optional<std::vector<std::string>>& list,
                    int& n, std::string& sql, std::vector<std::string>& params) {
  if (!list || list->empty()) return;
  sql += fmt::format(" AND {} IN (", column);
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) sql += ",";
    sql += fmt::format("?{}", n++);
    params.push_back((*list)[i]);
  }
  sql += ")";
}

}  // namespace

// Searches through operation_kind_name, so the texts are spelled in one place. The match is exact,
// including case. A new enumerator must be added to this list too, or its name stays unknown.
std::optional<OperationKind> operation_kind_by_name(std::string_view name) {
  for (OperationKind kind : {OperationKind::PutMetadata, OperationKind::Filter,
                             OperationKind::FindSimilar, OperationKind::HygieneDelete}) {
    if (operation_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::vector<OperationLogEntry> query_meta_operations(sqlite::Connection& conn,
                                                     std::string_view workspace_id,
                                                     std::optional<OperationKind> kind,
                                                     std::string_view since, std::int64_t limit) {
  std::string sql =
      "SELECT id, workspace_id, resource_id, operation_kind, payload_summary, created_at FROM "
      "meta_operations WHERE workspace_id = ?1 AND created_at >= ?2";
  // ?3 exists only when a kind is given; the two calls at the end bind three or two values to
  // match.
  if (kind) sql += " AND operation_kind = ?3";
  // The limit is an integer printed into the text, so each different limit is a separate cached
  // statement. SQLite takes a negative LIMIT as no limit, which is why the caller must clamp it.
  sql += fmt::format("  ORDER BY created_at DESC LIMIT {} OFFSET 0", limit);
  sqlite::Statement& stmt = conn.prepare_cached(sql);
  const auto read = [](sqlite::Statement& row) {
    // The order of the values must follow both the select list and the fields of
    // OperationLogEntry; resource and summary may be null.
    return OperationLogEntry{row.get<std::int64_t>(0),
                             row.get<std::string>(1),
                             row.get<std::optional<std::string>>(2),
                             row.get<std::string>(3),
                             row.get<std::optional<std::string>>(4),
                             row.get<std::string>(5)};
  };
  if (kind) return stmt.query_map(read, workspace_id, since, operation_kind_name(*kind));
  return stmt.query_map(read, workspace_id, since);
}

std::vector<OperationLogEntry> recall_meta_operations(sqlite::Connection& conn,
                                                      const MemoryRecallRequest& request) {
  // Stays empty for an absent, empty or "all" kind, which means every kind. Other text must be a
  // known name, so a misspelt one is an error and not an empty answer.
  std::optional<OperationKind> kind;
  if (request.operation_kind && !request.operation_kind->empty() &&
      *request.operation_kind != "all") {
    kind = operation_kind_by_name(*request.operation_kind);
    if (!kind) throw Error("unknown operation_kind: " + *request.operation_kind);
  }
  // None gives 20, 0 or a negative number gives 1, and 1000 gives 100.
  const std::int64_t limit = std::clamp<std::int64_t>(request.limit.value_or(20), 1, 100);
  const std::string since = request.since ? *request.since : default_since();
  return query_meta_operations(conn, request.workspace_id, kind, since, limit);
}

std::uint64_t delete_forgettable_metadata(sqlite::Connection& conn, std::string_view workspace_id,
                                          const std::optional<std::string>& resource_id,
                                          const std::optional<std::string>& metadata_kind,
                                          bool full_workspace) {
  // Both argument checks come before the first statement, so a refused request deletes nothing.
  if (full_workspace && resource_id) {
    throw Error(
        "memory_forget: confirm_full_workspace=true 时不能同时传 resource_id(避免误删)");
  }
  if (!full_workspace && !resource_id) {
    throw Error("memory_forget: 至少传 resource_id 或 confirm_full_workspace=true 之一");
  }
  std::int64_t deleted = 0;
  // `metadata_kind` plays no part in this branch: a request for the whole workspace removes every
  // kind.
  if (full_workspace) {
    deleted = conn.prepare_cached(
                      "DELETE FROM resource_metadata WHERE resource_id IN (SELECT id FROM "
                      "resources WHERE workspace_id = ?1) AND domain != 'user'")
                  .execute(workspace_id);
  } else if (metadata_kind) {
    // Only a resource of the named workspace: a request never reaches another's metadata.
    deleted = conn.prepare_cached(
                      "DELETE FROM resource_metadata WHERE resource_id = ?1 AND metadata_kind = "
                      "?2 AND domain != 'user' AND resource_id IN (SELECT id FROM resources "
                      "WHERE workspace_id = ?3)")
                  .execute(*resource_id, *metadata_kind, workspace_id);
  } else {
    deleted = conn.prepare_cached(
                      "DELETE FROM resource_metadata WHERE resource_id = ?1 AND domain != 'user' "
                      "AND resource_id IN (SELECT id FROM resources WHERE workspace_id = ?2)")
                  .execute(*resource_id, workspace_id);
  }
  return static_cast<std::uint64_t>(deleted);
}

namespace {

// The export's statement and its parameters; `select` is its column list.
struct ExportStatement {
  // Placeholder ?k takes params[k - 1], so text and list must grow together.
  std::string sql;
  std::vector<std::string> params;
};

// Used once for the count and once for the rows with the same filters, so both see the same set.
// The inner join leaves out metadata whose resource does not exist.
ExportStatement export_statement(std::string_view select, std::string_view workspace_id,
                                 const std::optional<std::vector<std::string>>& domains,
                                 const std::optional<std::vector<std::string>>& kinds) {
  ExportStatement st{fmt::format("SELECT {} FROM resource_metadata rm JOIN resources r ON r.id = "
                                 "rm.resource_id WHERE r.workspace_id = ?1",
                                 select),
                     {std::string(workspace_id)}};
  // ?1 is already taken by the workspace id.
  int n = 2;
  append_in_list("rm.domain", domains, n, st.sql, st.params);
  append_in_list("rm.metadata_kind", kinds, n, st.sql, st.params);
  return st;
}

// write_export_item reads these by position; a column added or moved here must be moved there as
// well.
constexpr std::string_view kExportColumns =
    "rm.resource_id, rm.metadata_kind, rm.importance, rm.domain, rm.content_json, rm.model_id, "
    "rm.created_at, rm.updated_at, r.id, r.workspace_id, r.name, r.rel_path";

// Keys of the document: count, exportedAt, items, workspaceId. The count comes first, so it is
// read before the rows (in the same read transaction as them).
std::string export_head(std::uint64_t count) {
  std::string head = "{\n";
  member(1, "count", head);
  json::write_uint(count, head);
  head += ",\n";
  text_member(1, "exportedAt", base::now_rfc3339_utc(), false, head);
  member(1, "items", head);
  // An empty array is closed at once; otherwise the bracket stays open and export_tail closes it,
  // so both must be given the same count.
  head += count == 0 ? "[]" : "[";
  return head;
}

std::string export_tail(std::uint64_t count, std::string_view workspace_id) {
  std::string tail;
  if (count > 0) {
    tail = "\n";
    indent(1, tail);
    tail += "]";
  }
  tail += ",\n";
  text_member(1, "workspaceId", workspace_id, true, tail);
  tail += "}";
  return tail;
}

// 1 MiB, 1,048,576 bytes: large enough to keep writes few, small enough to bound the text held in
// memory.
constexpr std::size_t kExportPiece = std::size_t{1} << 20;

// Prints the document to `emit` in pieces of about kExportPiece bytes as the rows arrive, all read in
// one snapshot; `before_rows` runs once the count is known. Throws sqlite::SqliteError and what
// the callbacks throw.
std::uint64_t print_export(sqlite::Connection& conn, std::string_view workspace_id,
                           const std::optional<std::vector<std::string>>& domains,
                           const std::optional<std::vector<std::string>>& kinds,
                           const std::function<void()>& before_rows,
                           const std::function<void(std::string&)>& emit) {
  // Without one snapshot around both statements, a write in between could make "count" differ from
  // the items.
  sqlite::Savepoint snapshot(conn, "memory_export");
  ExportStatement counting = export_statement("COUNT(*)", workspace_id, domains, kinds);
  std::uint64_t count = 0;
  {
    sqlite::Statement& stmt = conn.prepare_cached(counting.sql);
    // A cached statement may still stand where its last use left it, and SQLite refuses to bind to
    // one that has been stepped and not reset.
    stmt.reset();
    stmt.bind_all_texts(counting.params);
    sqlite::ResetGuard reset(stmt);
    if (stmt.step()) count = static_cast<std::uint64_t>(stmt.get<std::int64_t>(0));
  }
  // Runs after the count, so a database error there is reported before any profile or folder error
  // and before a file is opened.
  before_rows();
  std::string out = export_head(count);
  ExportStatement rows = export_statement(kExportColumns, workspace_id, domains, kinds);
  rows.sql += " ORDER BY rm.updated_at DESC";
  std::uint64_t printed = 0;
  {
    sqlite::Statement& stmt = conn.prepare_cached(rows.sql);
    stmt.reset();
    stmt.bind_all_texts(rows.params);
    sqlite::ResetGuard reset(stmt);
    // The bound keeps the array from holding more items than the head has announced.
    while (printed < count && stmt.step()) {
      out += printed == 0 ? "\n" : ",\n";
      write_export_item(stmt, out);
      ++printed;
      // Tested after a whole item, so a piece can exceed the limit by up to one item.
      if (out.size() >= kExportPiece) {
        emit(out);
        out.clear();
      }
    }
  }
  snapshot.release();
  out += export_tail(count, workspace_id);
  // Hands over whatever is left; a small or empty export goes out in this single call.
  emit(out);
  return count;
}

}  // namespace

MemoryExportResult export_workspace_metadata(
    sqlite::Connection& conn, const std::function<std::filesystem::path()>& profile_dir,
    const MemoryExportRequest& request) {
  // Comes first so that a refused name costs no query and creates no folder.
  if (request.output_filename) check_export_file_name(*request.output_filename);
  std::string name;
  std::filesystem::path file;
  // Written beside its final name and renamed over it once complete.
  std::optional<base::AtomicFileWriter> out;
  // The document goes to the file piece by piece, so it is never held whole in memory.
  const std::uint64_t count = print_export(
      conn, request.workspace_id, request.include_domains, request.include_kinds,
      [&] {
        // Asked for only here, inside the callback, to keep the order of errors the header
        // promises.
        const std::filesystem::path dir = profile_dir() / "memory_exports";
        // With the error code form, a folder that already exists is no error.
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) throw Error("create memory_exports dir: " + base::os_error_text(ec.value()));
        const std::string stamp = compact_stamp(base::now_utc().seconds);
        // For workspace "ws1" the default is "metadata_export_ws1_20260606T081530.json". The stamp
        // counts whole seconds, so a second default export within the same second replaces the
        // first.
        name = base::to_safe_file_name(request.output_filename
                                           ? *request.output_filename
                                           : "metadata_export_" + request.workspace_id + "_" +
                                                 stamp + ".json");
        file = dir / name;
        try {
          out.emplace(file);
        } catch (const Error& e) {
          throw Error("write memory export: " + e.text());
        }
      },
      [&](std::string& part) {
        try {
          // `out` is filled by the callback above, which print_export runs before its first emit.
          out->write(part);
        } catch (const Error& e) {
          throw Error("write memory export: " + e.text());
        }
      });
  try {
    // Reached only when every piece was written; an exception earlier leaves a file of the same
    // name as it was.
    out->commit();
  } catch (const Error& e) {
    throw Error("write memory export: " + e.text());
  }
  return MemoryExportResult{"memory_exports/" + name, base::to_utf8_lossy(file.string()), count,
                            out->size()};
}

}  // namespace tallow::metadata
