/*
 * Turns a batch of files into resource rows, stored files and manifests below one workspace root
 * or folder. import_files_into_workspace checks the root, the parent and every name first, then
 * has ImportRun insert the rows in one transaction while it collects the blobs to write, the ids
 * made and the parents' earlier timestamps. Files take their final names before the commit and
 * manifests follow it, so a failure up to the commit is undone by rollback and file removal, while
 * a manifest failure needs deletes driven by what ImportRun collected.
 */
#include "mutations/import.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "mutations/import_blobs.h"
#include "mutations/resource_fts.h"
#include "mutations/resource_kind.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/stored_files.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

// The folder components of a file (outermost first) followed by the file's own name.
std::vector<std::string> path_pieces(const ImportItem& item) {
  std::string text = item.relative_path.value_or(item.file_name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Empty segments are dropped: "a//b/" gives "a" and "b". Where no slash is left, find returns
  // npos and min turns it into the text's end, so the last segment is cut there and the loop then
  // stops.
  while (start <= text.size()) {
    const std::size_t slash = std::min(text.find('/', start), text.size());
    if (slash > start) pieces.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  // The relative path may or may not end with the file's name: for "a.txt" both "docs/a.txt" and
  // "docs" give {"docs", "a.txt"}. The result is never empty, and its last piece is the file name.
  if (pieces.empty() || pieces.back() != item.file_name) pieces.push_back(item.file_name);
  return pieces;
}

struct Folder {
  std::string id;
  std::string rel_path;
};

// Builds the rows of one import inside a transaction the caller has already opened. Call add for
// each item, then finish_rows once, before the blobs are written and the commit; the accessors
// then hand over what the later steps and the undo need.
class ImportRun {
 public:
  ImportRun(sqlite::Connection& conn, const std::string& workspace_id, std::optional<Folder> target)
      : conn_(conn), workspace_id_(workspace_id), target_(std::move(target)) {}

  void add(ImportItem& item, const std::vector<std::string>& pieces) {
    // Walks down from the target, with parent the folder reached so far. The cache key is the
    // whole path below the target, so "a/x" and "b/x" stay two folders, while two files in "a/x"
    // share one and look it up or insert it only once.
    std::optional<Folder> parent = target_;
    std::string key;
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
      if (k > 0) key.push_back('/');
      key += pieces[k];
      if (auto cached = folders_.find(key); cached != folders_.end()) {
        parent = cached->second;
        continue;
      }
      Folder folder;
      if (auto existing = find_folder(parent, pieces[k])) {
        folder = std::move(*existing);
      } else {
        folder = insert_row(parent, pieces[k], "folder", "folder", std::nullopt, std::nullopt);
        // Only a first-level folder lies directly under the target, and only one made here is
        // reported; a folder that was found is left out of roots_ and created_.
        if (k == 0) roots_.push_back(folder.id);
      }
      folders_.emplace(key, folder);
      parent = std::move(folder);
    }
    const std::string kind = infer_resource_kind(item.file_name, item.mime_type, "file");
    const Folder file = insert_row(parent, item.file_name, "file", kind, item.mime_type, item.size,
                                   std::move(item.resource_id));
    // A single piece means the file has no folders of its own and so lies directly under the
    // target.
    if (pieces.size() == 1) roots_.push_back(file.id);
    // Uses file.id, since the item's own id has been moved into insert_row. The content is moved
    // out as well, so an item can be added only once.
    blobs_.push_back({file.id, workspace_id_,
                      data_root::resource_blob_relative_path(file.id, item.file_name),
                      std::move(item.bytes), std::move(item.copied_file),
                      std::move(item.placed_file)});
  }

  // The parents' counters, then the full-text rows of everything made, last (see
  // resource_fts.h).
  void finish_rows() {
    // Rows are inserted with has_children and child_count at 0, so this recount must cover the new
    // folders as well as the existing parents; touched_ holds both.
    for (const auto& [parent, stamp] : touched_) refresh_parent_child_counts(conn_, parent);
    insert_resource_fts_rows(conn_, fts_rows_);
    fts_rows_.clear();
  }

  const std::vector<std::string>& roots() const { return roots_; }
  const std::vector<std::string>& created() const { return created_; }
  // Parent id to its `updated_at` before the import.
  const std::unordered_map<std::string, std::string>& touched() const { return touched_; }
  std::vector<PendingImportBlob>& blobs() { return blobs_; }

 private:
  // Looks for a folder by exact name directly under the parent. The root level needs its own
  // statement because in SQL "parent_id = NULL" matches no row.
  std::optional<Folder> find_folder(const std::optional<Folder>& parent, const std::string& name) {
    std::optional<std::string> id;
    try {
      const auto read = [](sqlite::Statement& s) { return s.get<std::string>(0); };
      id = parent ? conn_
                        .prepare_cached(
                            "SELECT id FROM resources WHERE workspace_id = ?1 AND parent_id = ?2 "
                            "AND name = ?3 AND kind = 'folder'")
                        .query_optional(read, workspace_id_, parent->id, name)
                  : conn_
                        .prepare_cached(
                            "SELECT id FROM resources WHERE workspace_id = ?1 AND parent_id IS "
                            "NULL AND name = ?2 AND kind = 'folder'")
                        .query_optional(read, workspace_id_, name);
    } catch (const sqlite::SqliteError&) {
      id.reset();  // an unreadable row counts as none
    }
    if (!id) return std::nullopt;
    return Folder{*id,
                  child_rel_path(parent ? std::optional(parent->rel_path) : std::nullopt, name)};
  }

  // Inserts one row and records it for the later steps: its full-text row, its id in created_, and
  // its parent's timestamp. Files and folders both come through here, so a row added any other way
  // would be missed by the undo.
  Folder insert_row(const std::optional<Folder>& parent, const std::string& name, const char* kind,
                    const std::string& resource_kind, const std::optional<std::string>& mime_type,
                    const std::optional<std::int64_t>& size,
                    std::optional<std::string> id = std::nullopt) {
    // An id given by the caller must be kept, because a placed file already lies in the folder
    // made for that id.
    Folder row{id ? std::move(*id) : base::new_uuid_v4(),
               child_rel_path(parent ? std::optional(parent->rel_path) : std::nullopt, name)};
    conn_
        .prepare_cached(
            "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, "
            "mime_type, size_bytes, rel_path, has_children, child_count, ai_state, "
            "ai_created_by, classification_domain, security_state, sensitivity, tags_json, "
            "created_at, updated_at, manifest_path, manifest_version) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6, ?7, ?8, ?9, 0, 0, 'none', 'user', NULL, 'plain', 'internal', NULL, ?10, "
            "?10, ?11, 1)")
        .execute(row.id, workspace_id_,
                 parent ? std::optional<std::string_view>(parent->id) : std::nullopt, kind,
                 resource_kind, name, mime_type, size, row.rel_path, now_,
                 resource_manifest_path(row.id));
    fts_rows_.push_back({row.id, name, row.rel_path, "", ""});
    // Only the first child records the parent's time, and it does so before finish_rows recounts,
    // so compensate_failed_import can put the earlier value back.
    if (parent && !touched_.contains(parent->id)) {
      touched_.emplace(
          parent->id,
          conn_.prepare_cached("SELECT updated_at FROM resources WHERE id = ?1")
              .query_row([](sqlite::Statement& s) { return s.get<std::string>(0); }, parent->id));
    }
    created_.push_back(row.id);
    return row;
  }

  sqlite::Connection& conn_;
  // A reference, so the caller's string must outlive the run.
  const std::string& workspace_id_;
  std::optional<Folder> target_;
  // Taken once, so all rows of an import carry the same created_at and updated_at.
  const std::string now_ = base::now_rfc3339_utc();
  std::unordered_map<std::string, Folder> folders_;
  std::unordered_map<std::string, std::string> touched_;
  std::vector<std::string> roots_;
  // In insertion order, so a new folder comes before what lies in it.
  std::vector<std::string> created_;
  std::vector<PendingImportBlob> blobs_;
  std::vector<NewFtsRow> fts_rows_;
};

}  // namespace

std::vector<ImportItem> import_items_of(ImportResourcesParams& params) {
  std::vector<ImportItem> items;
  items.reserve(params.files.size());
  for (ImportFile& file : params.files) {
    // The three empty values are copied_file, resource_id and placed_file: a request's file has
    // its content in memory and gets a new id.
    items.push_back({std::move(file.file_name), std::move(file.mime_type), file.size,
                     std::move(file.relative_path), std::move(file.bytes), std::nullopt, std::nullopt,
                     std::nullopt});
  }
  return items;
}

void take_base64_contents(ImportResourcesParams& params,
                          std::vector<std::optional<std::string>> contents) {
  if (contents.size() != params.files.size())
    throw CatalogError::validation(fmt::format("contentsBase64 有 {} 项,但 files 有 {} 项",
                                               contents.size(), params.files.size()));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (!contents[i]) continue;
    ImportFile& file = params.files[i];
    // Empty bytes count as not given, so only a file with actual content conflicts with a Base64
    // entry.
    if (!file.bytes.empty())
      throw CatalogError::validation(
          fmt::format("files[{}] 的 bytes 与 contentsBase64 只能给一个", i));
    try {
      file.bytes = base::base64_decode_bytes(*contents[i]);
    } catch (const Error& e) {
      throw CatalogError::validation(fmt::format("contentsBase64[{}] 无效: {}", i, e.text()));
    }
    // Frees each text once decoded, so the Base64 and binary forms of a large batch are not all
    // held together.
    contents[i].reset();
  }
}

std::vector<queries::ResourceNode> import_files_into_workspace(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const std::string& workspace_id, const std::optional<std::string>& parent_id,
    std::vector<ImportItem> items) {
  // Made for the staged files; removed with them when the import fails.
  CreatedFolders folders(profile_dir);
  // Adopted before the first check that can throw, so that the folders of placed files are also
  // cleaned up when the root, the parent or a name is refused.
  for (const ImportItem& item : items) {
    if (item.placed_file) folders.adopt(item.placed_file->parent_path());
  }
  require_root(conn, workspace_id);
  std::optional<Folder> target;
  if (parent_id) {
    ParentFolder parent = require_parent_folder(conn, workspace_id, *parent_id);
    target = Folder{std::move(parent.id), std::move(parent.rel_path)};
  }
  // An empty batch still reports a bad workspace or parent before it answers with no nodes.
  if (items.empty()) return {};
  workspace_dir(profile_dir, workspace_id);
  std::vector<std::vector<std::string>> pieces;
  pieces.reserve(items.size());
  for (const ImportItem& item : items) {
    pieces.push_back(path_pieces(item));
    // Every name of every item is checked before the transaction opens, so one bad name stops the
    // batch with nothing written.
    for (const std::string& piece : pieces.back()) validate_resource_name(piece);
  }

  ImportRun run(conn, workspace_id, std::move(target));
  std::vector<StagedImportBlob> staged;
  try {
    // Immediate takes SQLite's write lock at the start, so no other connection can add a folder
    // between find_folder's lookup and the insert.
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    for (std::size_t i = 0; i < items.size(); ++i) run.add(items[i], pieces[i]);
    run.finish_rows();
    try {
      staged = write_import_blobs(profile_dir, run.blobs(), folders);
      promote_import_blobs(staged);
    } catch (const base::OsError& e) {
      throw CatalogError::io_failure(e.code());
    } catch (const Error& e) {
      throw CatalogError::io(e.text());
    }
    // The content is on disk now, so its memory can go. The records stay, because
    // remove_import_blob_files needs their stored paths.
    for (PendingImportBlob& blob : run.blobs()) blob.bytes.reset();
    try {
      tx.commit();
    } catch (const sqlite::SqliteError&) {
      // The two blob steps clean up after their own failures, but by now every staged file has its
      // final name and only this call removes them.
      remove_promoted_import_blobs(staged);
      throw;
    }
  } catch (const sqlite::SqliteError& e) {
    // A full database is reported with the same error code as a full disk during staging.
    if (e.code() == SQLITE_FULL) throw CatalogError::io_failure(ENOSPC);
    throw CatalogError::sqlite(e);
  }

  try {
    write_new_resource_manifests(conn, profile_dir, run.created());
  } catch (const CatalogError&) {
    // The rows are committed, so rollback no longer helps: files, manifests and rows are each
    // removed by their own call, none of which throws, and the manifest's error goes on to the
    // caller.
    remove_import_blob_files(profile_dir, run.blobs());
    remove_import_manifests(profile_dir, workspace_id, run.created());
    compensate_failed_import(conn, run.created(), run.touched());
    throw;
  }
  // Must come after the manifests, since until then a failure has to take the new folders away
  // too.
  folders.keep();
  std::vector<std::string> existing_parents;
  for (const auto& [parent, stamp] : run.touched()) {
    // A folder made by this import has just had its manifest written, with its counts already
    // final, so only parents that existed before need a refresh.
    if (std::find(run.created().begin(), run.created().end(), parent) == run.created().end()) {
      existing_parents.push_back(parent);
    }
  }
  refresh_parent_manifests(conn, profile_dir, existing_parents);

  std::vector<queries::ResourceNode> nodes;
  nodes.reserve(run.roots().size());
  for (const std::string& id : run.roots()) nodes.push_back(load_resource_node(conn, id));
  return nodes;
}

}  // namespace tallow::mutations
