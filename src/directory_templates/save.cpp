/*
 * Captures a live folder as a directory template. save_directory_template_from_folder holds the
 * database lock and hands its connection to the helpers: the live tree is read into memory, each
 * file becomes a reference to a file or data table template, made on the spot when it has none,
 * the folder bindings are added, and the finished structure is stored as JSON in a new or an
 * existing row. The order counts: the depth check must come before the first write, and binding
 * nodes must follow the folders they name.
 */
#include "directory_templates/save.h"

#include <fmt/format.h>

#include <unordered_set>

#include "base/ids.h"
#include "base/time.h"
#include "db/state.h"
#include "directory_templates/catalogue.h"
#include "json/reader.h"
#include "json/value.h"
#include "sqlite/sqlite.h"

namespace tallow::directory_templates {

namespace tt = table_templates;

namespace {

// A live child of a scanned folder; folders carry their own children.
struct ScannedChild {
  std::string id;
  std::string name;
  bool is_folder = false;
  std::vector<ScannedChild> children;
};

// The rows are collected to the end and returned by value, because read_tree then runs the same
// SQL text for each sub-folder and must not do so while this query is still being stepped.
std::vector<ScannedChild> read_children(sqlite::Connection& conn, const std::string& workspace_id,
                                        const std::string& folder_id) {
  sqlite::Statement* stmt = nullptr;
  try {
    stmt = &conn.prepare_cached(
        "SELECT id, name, kind FROM resources WHERE parent_id = ?1 AND workspace_id = ?2 "
        "AND deleted_at IS NULL ORDER BY name ASC");
  } catch (const sqlite::SqliteError& e) {
    throw Error("prepare scan_folder_children 失败: " + e.text());
  }
  try {
    stmt->bind_all(folder_id, workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("query scan_folder_children 失败: " + e.text());
  }
  sqlite::ResetGuard reset(*stmt);
  std::vector<ScannedChild> out;
  try {
    while (stmt->step()) {
      try {
        ScannedChild child{stmt->get<std::string>(0),
                           stmt->get<std::string>(1),
                           stmt->get<std::string>(2) == "folder",
                           {}};
        out.push_back(std::move(child));
      } catch (const sqlite::SqliteError&) {
        // A row that cannot be read as text is left out.
      }
    }
  } catch (const sqlite::SqliteError&) {
    // A failing step ends the list.
  }
  return out;
}

// Reads the whole live tree before anything is written, so a tree too deep to read back later is
// refused with nothing stored. A folder met twice (damaged parent links) is not entered again.
void read_tree(sqlite::Connection& conn, const std::string& workspace_id,
               const std::string& folder_id, int depth, std::unordered_set<std::string>& seen,
               std::vector<ScannedChild>& out) {
  out = read_children(conn, workspace_id, folder_id);
  // The recursion changes only it->children, not `out`, so the iterator stays valid; erase hands
  // back the next one.
  for (auto it = out.begin(); it != out.end();) {
    if (!it->is_folder) {
      ++it;
      continue;
    }
    // `seen` starts with the saved folder's own id and is shared by the whole recursion, so a link
    // back to the root or to a visited branch is dropped and looped links cannot recurse for ever.
    if (!seen.insert(it->id).second) {
      it = out.erase(it);
      continue;
    }
    // The saved folder is depth 0 and its direct sub-folders are level 1. The check comes before
    // the folder is read, so even an empty one at level kMaxSavedFolderDepth + 1 refuses the save.
    if (depth + 1 > kMaxSavedFolderDepth) throw Error(std::string(kTreeTooDeep));
    read_tree(conn, workspace_id, it->id, depth + 1, seen, it->children);
    ++it;
  }
}

// Compares the last five bytes and folds only ASCII capitals: "Plan.XLSX" and a bare ".xlsx"
// match, "plan.xls" does not. The length test keeps the subtraction from wrapping round.
bool ends_with_xlsx(std::string_view name) {
  constexpr std::string_view kExt = ".xlsx";
  if (name.size() < kExt.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExt.size());
  for (std::size_t i = 0; i < kExt.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

// Two signs are needed: the extension, tested first because it costs no query, and a recognition
// row with a data_table_meta. When the count cannot be read, the file is captured as an ordinary
// file template.
bool is_data_table(sqlite::Connection& conn, const ScannedChild& file) {
  if (!ends_with_xlsx(file.name)) return false;
  try {
    return conn.prepare_cached(
                   "SELECT COUNT(*) FROM file_recognition_results WHERE file_id = ?1 AND "
                   "data_table_meta IS NOT NULL")
               .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, file.id) > 0;
  } catch (const sqlite::SqliteError&) {
    return false;
  }
}

// Each scanned child becomes one node, in scan order. The two save functions can write to
// extraction_templates, hence this must run only on a tree that read_tree has accepted as a whole.
std::vector<DirectoryTemplateNode> capture_tree(sqlite::Connection& conn,
                                                const std::string& workspace_id,
                                                const std::vector<ScannedChild>& children) {
  std::vector<DirectoryTemplateNode> nodes;
  nodes.reserve(children.size());
  for (const ScannedChild& child : children) {
    if (child.is_folder) {
      nodes.emplace_back(FolderNode{child.name, capture_tree(conn, workspace_id, child.children)});
    } else if (is_data_table(conn, child)) {
      // The node keeps the file's own name beside the template's, as they can differ: when
      // "Plan.xlsx" is already taken in the workspace, a new template is called "Plan (1).xlsx".
      TemplateRef t =
          save_data_table_template_for_resource(conn, workspace_id, child.id, child.name);
      nodes.emplace_back(DataTableTemplateRefNode{child.name, std::move(t.id), std::move(t.name)});
    } else {
      TemplateRef t = save_file_template_for_resource(conn, workspace_id, child.id, child.name);
      nodes.emplace_back(FileTemplateRefNode{child.name, std::move(t.id), std::move(t.name)});
    }
  }
  return nodes;
}

// `sql` must select id and name in that order and take the resource id as its one parameter. A
// failed read counts as not found, so the caller goes on to insert a template.
std::optional<TemplateRef> find_template(sqlite::Connection& conn, const std::string& resource_id,
                                         std::string_view sql) {
  try {
    return conn.prepare_cached(sql).query_optional(
        [](sqlite::Statement& s) {
          return TemplateRef{s.get<std::string>(0), s.get<std::string>(1)};
        },
        resource_id);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

// Looks at the workspace's templates whatever their type. A failed query answers "free", which
// leaves the decision to the insert.
bool template_name_taken(sqlite::Connection& conn, const std::string& workspace_id,
                         const std::string& name) {
  try {
    return conn
        .prepare_cached(
            "SELECT 1 FROM extraction_templates WHERE workspace_id = ?1 AND name = ?2 "
            "LIMIT 1")
        .query_optional([](sqlite::Statement&) { return true; }, workspace_id, name)
        .has_value();
  } catch (const sqlite::SqliteError&) {
    return false;
  }
}

// The file's name, or the first free "stem (n).ext" for n = 1 … 999 (split at the last dot, as a
// deep copy names its copies). With none free the name itself, whose insert then fails.
std::string free_template_name(sqlite::Connection& conn, const std::string& workspace_id,
                               const std::string& name) {
  if (!template_name_taken(conn, workspace_id, name)) return name;
  // "Plan.xlsx" gives "Plan (1).xlsx", "a.tar.gz" gives "a.tar (1).gz", and "README", without a
  // dot, gives "README (1)".
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1; n <= 999; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (!template_name_taken(conn, workspace_id, candidate)) return candidate;
  }
  return name;
}

// Writes the object by hand with its keys in byte order; json::encode adds the variable parts as
// JSON values. `name` is the file's own name, not the numbered one the template row may have, and
// a missing rel_path is written as null.
std::string file_template_schema(const std::optional<std::string>& rel_path,
                                 const std::string& resource_id, const std::string& name) {
  std::string out =
      R"({"fingerprint":{"dimensionHash":"","fieldHash":"","structureHash":""},"id":"",)"
      R"("metadata":{"sourceFilePath":)";
  if (rel_path) {
    json::encode(*rel_path, out);
  } else {
    out += "null";
  }
  out += R"(,"sourceResourceId":)";
  json::encode(resource_id, out);
  out += R"(},"name":)";
  json::encode(name, out);
  out += R"(,"sheets":[],"sourceFileName":)";
  json::encode(name, out);
  out += '}';
  return out;
}

// The headers of a stored data table meta: the names of its fields, or, for a meta without
// fields, its "headers" list; none for text that is not JSON or holds neither.
std::optional<std::vector<std::optional<std::string>>> meta_headers(const std::string& meta_text) {
  json::Value meta;
  try {
    meta = json::parse(meta_text);
  } catch (const Error&) {
    return std::nullopt;
  }
  // A missing or non-text name becomes none instead of being dropped, so that later headers keep
  // their position and with it their column letter.
  const auto text_of = [](const json::Value* v) -> std::optional<std::string> {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
  };
  std::vector<std::optional<std::string>> headers;
  // A "fields" key decides alone: if it is not an array the result is none, without a look at
  // "headers". An empty array gives an empty list, not none.
  if (const json::Value* fields = meta.find("fields")) {
    if (!fields->is_array()) return std::nullopt;
    for (const json::Value& f : fields->as_array()) headers.push_back(text_of(f.find("name")));
    return headers;
  }
  const json::Value* list = meta.find("headers");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (const json::Value& h : list->as_array()) headers.push_back(text_of(&h));
  return headers;
}

// No row, a NULL meta, a failed read and unusable JSON all end in the empty schema "[]", so a
// table without known headers can still become a template.
std::string data_table_schema(sqlite::Connection& conn, const std::string& resource_id) {
  std::optional<std::string> meta;
  try {
    meta = conn.prepare_cached(
                   "SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1")
               .query_optional(
                   [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
                   resource_id)
               .value_or(std::nullopt);
  } catch (const sqlite::SqliteError&) {}
  if (!meta) return "[]";
  const auto headers = meta_headers(*meta);
  if (!headers) return "[]";
  return json::to_text(build_template_schema_from_headers(*headers));
}

struct BindingRow {
  std::string folder_path;
  std::string data_table_id;
  std::string data_table_name;
};

// The bindings of the saved folder and of every live folder below it, each with the bound
// folder's path below the saved folder ("" for the saved folder itself), by that path.
std::vector<BindingRow> scan_folder_bindings(sqlite::Connection& conn,
                                             const std::string& folder_id) {
  sqlite::Statement* stmt = nullptr;
  try {
    // For a saved folder holding A with B inside, the first step yields "A" at depth 1 and the
    // recursive step "A/B" at depth 2; tree then adds the saved folder itself. The depth bound
    // matches the one read_tree enforces and also ends the recursion on looped parent links. The
    // left joins keep a binding whose folder or table is recycled, with a NULL name for the loop
    // below to test. created_at and id settle the order of bindings on one folder.
    stmt = &conn.prepare_cached(fmt::format(
        "WITH RECURSIVE descendants(id, path, depth) AS ("
        " SELECT id, name, 1 FROM resources WHERE parent_id = ?1 AND deleted_at IS NULL"
        " UNION ALL"
        " SELECT r.id, d.path || '/' || r.name, d.depth + 1 FROM resources r"
        " JOIN descendants d ON r.parent_id = d.id"
        " WHERE r.kind = 'folder' AND r.deleted_at IS NULL AND d.depth < {}),"
        " tree(id, path) AS (SELECT ?1, '' UNION ALL SELECT id, path FROM descendants)"
        " SELECT b.folder_resource_id, b.data_table_resource_id, f.name, t.name, tree.path"
        " FROM folder_data_table_bindings b JOIN tree ON tree.id = b.folder_resource_id"
        " LEFT JOIN resources f ON f.id = b.folder_resource_id AND f.deleted_at IS NULL"
        " LEFT JOIN resources t ON t.id = b.data_table_resource_id AND t.deleted_at IS NULL"
        " ORDER BY tree.path, b.created_at, b.id",
        kMaxSavedFolderDepth));
  } catch (const sqlite::SqliteError& e) {
    throw Error("prepare scan_folder_bindings 失败: " + e.text());
  }
  try {
    stmt->bind_all(folder_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("query scan_folder_bindings 失败: " + e.text());
  }
  sqlite::ResetGuard reset(*stmt);
  std::vector<BindingRow> out;
  try {
    while (stmt->step()) {
      // A binding whose folder or table is gone or recycled has no names here and is left out.
      if (stmt->column_type(0) == sqlite::ValueType::Null ||
          stmt->column_type(1) == sqlite::ValueType::Null ||
          stmt->column_type(2) == sqlite::ValueType::Null ||
          stmt->column_type(3) == sqlite::ValueType::Null)
        continue;
      try {
        out.push_back(
            {stmt->get<std::string>(4), stmt->get<std::string>(1), stmt->get<std::string>(3)});
      } catch (const sqlite::SqliteError&) {}
    }
  } catch (const sqlite::SqliteError&) {}
  return out;
}

// A template is identified by its name within its library. The library-less case needs its own
// query, since in SQL `library_id = NULL` is never true. A failed lookup counts as no match and
// leads to the insert.
std::optional<std::pair<std::string, std::string>> find_saved_template(
    sqlite::Connection& conn, const SaveDirectoryTemplateParams& p) {
  const auto read = [](sqlite::Statement& s) {
    return std::pair{s.get<std::string>(0), s.get<std::string>(1)};
  };
  try {
    if (p.library_id) {
      return conn
          .prepare_cached(
              "SELECT id, created_at FROM directory_templates WHERE name = ?1 AND "
              "library_id = ?2 LIMIT 1")
          .query_optional(read, p.name, *p.library_id);
    }
    return conn
        .prepare_cached(
            "SELECT id, created_at FROM directory_templates WHERE name = ?1 AND "
            "library_id IS NULL LIMIT 1")
        .query_optional(read, p.name);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string spreadsheet_column_name(std::size_t index) {
  std::string name;
  // This numbering has no zero digit, hence the n - 1 in both places. Index 0 gives "A" and 25
  // "Z"; index 26 starts with n = 27, which yields 'A' and leaves n = 1, which puts another 'A' in
  // front: "AA". Index 701 is "ZZ" and 702 "AAA".
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

std::vector<tt::DataTableTemplateSchema> build_template_schema_from_headers(
    const std::vector<std::optional<std::string>>& headers) {
  std::vector<tt::DataTableTemplateSchema> columns;
  columns.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // The fallback name counts positions, not gaps: the headers Date, none, Total give Date in
    // column A, field_2 in B and Total in C.
    columns.push_back({headers[i].value_or(fmt::format("field_{}", i + 1)),
                       spreadsheet_column_name(i), "text", std::nullopt});
  }
  return columns;
}

// An existing file template of the resource is returned as it stands, its name and schema not
// refreshed, so repeated saves reuse one template instead of piling up new ones.
TemplateRef save_file_template_for_resource(sqlite::Connection& conn,
                                            const std::string& workspace_id,
                                            const std::string& resource_id,
                                            const std::string& file_name) {
  if (auto found = find_template(conn, resource_id,
                                 "SELECT id, name FROM extraction_templates WHERE "
                                 "source_resource_id = ?1 AND template_type = 'file_template'"))
    return std::move(*found);
  std::optional<std::string> rel_path;
  try {
    rel_path = conn.prepare_cached("SELECT rel_path FROM resources WHERE id = ?1")
                   .query_optional([](sqlite::Statement& s) { return s.get<std::string>(0); },
                                   resource_id);
  } catch (const sqlite::SqliteError&) {}
  TemplateRef made{base::new_uuid_v4(), free_template_name(conn, workspace_id, file_name)};
  try {
    // source_resource_id carries the link used later: find_template searches by it on the next
    // save, and instantiating copies the resource it names. ?5 fills both time stamps.
    conn.prepare_cached(
            "INSERT INTO extraction_templates (id, workspace_id, name, fingerprint, schema_json, "
            "description, created_at, updated_at, template_type, source_file_path, "
            "source_resource_id) VALUES (?1, ?2, ?3, NULL, ?4, NULL, ?5, ?5, 'file_template', ?6, "
            "?7)")
        .execute(made.id, workspace_id, made.name,
                 file_template_schema(rel_path, resource_id, file_name), base::now_rfc3339_utc(),
                 rel_path, resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("INSERT file_template 失败: " + e.text());
  }
  return made;
}

TemplateRef save_data_table_template_for_resource(sqlite::Connection& conn,
                                                  const std::string& workspace_id,
                                                  const std::string& resource_id,
                                                  const std::string& file_name) {
  // The type filter keeps this lookup apart from a file template of the same resource; the two
  // kinds are found and made independently.
  if (auto found = find_template(conn, resource_id,
                                 "SELECT id, name FROM extraction_templates WHERE "
                                 "source_resource_id = ?1 AND template_type = 'data_table'"))
    return std::move(*found);
  TemplateRef made{base::new_uuid_v4(), free_template_name(conn, workspace_id, file_name)};
  try {
    conn.prepare_cached(
            "INSERT INTO extraction_templates (id, workspace_id, name, fingerprint, schema_json, "
            "description, created_at, updated_at, template_type, source_file_path, "
            "source_resource_id) VALUES (?1, ?2, ?3, NULL, ?4, NULL, ?5, ?5, 'data_table', NULL, "
            "?6)")
        .execute(made.id, workspace_id, made.name, data_table_schema(conn, resource_id),
                 base::now_rfc3339_utc(), resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("INSERT data_table_template 失败: " + e.text());
  }
  return made;
}

DirectoryTemplate save_directory_template_from_folder(const db::DbState& db,
                                                      const SaveDirectoryTemplateParams& p) {
  validate_directory_template_name(p.name);
  // Held until the return, so the tree, its bindings and the stored row are handled under one
  // lock. The helpers below work on this connection and must not lock DbState themselves.
  auto conn = db::lock_db(db);
  std::string root_name;
  try {
    root_name = conn->prepare_cached(
                        "SELECT name FROM resources WHERE id = ?1 AND kind = 'folder' AND "
                        "deleted_at IS NULL")
                    .query_row([](sqlite::Statement& s) { return s.get<std::string>(0); },
                               p.source_folder_resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("源文件夹不存在或不是文件夹: " + e.text());
  }

  std::vector<ScannedChild> tree;
  std::unordered_set<std::string> seen{p.source_folder_resource_id};
  read_tree(*conn, p.source_workspace_id, p.source_folder_resource_id, 0, seen, tree);

  DirectoryTemplateStructure structure;
  structure.root_name = std::move(root_name);
  structure.nodes = capture_tree(*conn, p.source_workspace_id, tree);
  // Runs after capture_tree so that the binding nodes follow the folder nodes, the order the
  // instantiating walk depends on. A table already captured as a data table is found again by its
  // resource id and needs no second template. The node's last field is the table's own file name,
  // not the template name in `t`.
  for (BindingRow& b : scan_folder_bindings(*conn, p.source_folder_resource_id)) {
    TemplateRef t = save_data_table_template_for_resource(*conn, p.source_workspace_id,
                                                          b.data_table_id, b.data_table_name);
    structure.nodes.emplace_back(FolderDataTableBindingNode{
        std::move(b.folder_path), std::move(t.id), std::move(b.data_table_name)});
  }
  if (p.metadata_json) {
    try {
      structure.metadata = parse_directory_template_metadata(*p.metadata_json);
    } catch (const Error&) {
      // Unreadable metadata is stored as given and left out of the structure.
    }
  }

  DirectoryTemplate saved;
  saved.library_id = p.library_id;
  saved.name = p.name;
  saved.description = p.description;
  saved.source_workspace_id = p.source_workspace_id;
  saved.source_folder_resource_id = p.source_folder_resource_id;
  saved.metadata_json = p.metadata_json;
  saved.structure_json = serialize_directory_template_structure(structure);
  saved.updated_at = base::now_rfc3339_utc();

  // On a match the row keeps its id and created_at, so an id handed out earlier still leads to
  // this template. The UPDATE leaves out name and library_id because the lookup matched on them.
  if (auto existing = find_saved_template(*conn, p)) {
    saved.id = std::move(existing->first);
    saved.created_at = std::move(existing->second);
    try {
      conn->prepare_cached(
              "UPDATE directory_templates SET description = ?1, source_workspace_id = ?2, "
              "source_folder_resource_id = ?3, metadata_json = ?4, structure_json = ?5, "
              "updated_at = ?6 WHERE id = ?7")
          .execute(saved.description, saved.source_workspace_id, saved.source_folder_resource_id,
                   saved.metadata_json, saved.structure_json, saved.updated_at, saved.id);
    } catch (const sqlite::SqliteError& e) {
      throw Error("UPDATE directory_templates 失败: " + e.text());
    }
    return saved;
  }
  saved.id = base::new_uuid_v4();
  // One time stamp serves both columns, bound once as ?9, so a new template starts with equal
  // times.
  saved.created_at = saved.updated_at;
  try {
    conn->prepare_cached(
            "INSERT INTO directory_templates (id, library_id, name, description, "
            "source_workspace_id, source_folder_resource_id, metadata_json, structure_json, "
            "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)")
        .execute(saved.id, saved.library_id, saved.name, saved.description,
                 saved.source_workspace_id, saved.source_folder_resource_id, saved.metadata_json,
                 saved.structure_json, saved.created_at);
  } catch (const sqlite::SqliteError& e) {
    throw Error("INSERT directory_templates 失败: " + e.text());
  }
  return saved;
}

}  // namespace tallow::directory_templates
