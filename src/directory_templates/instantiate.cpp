/*
 * Rebuilds a saved template in a workspace. The template row is read and its structure parsed
 * first, then a staged root folder is opened, Walk fills it node by node, and the root is put in
 * place at the end; the placed root and the entries Walk gathered form the reply. Walk's handlers
 * pass down the id and name of the folder being filled and share one growing string of JSON
 * entries. Node order matters: a binding looks up its folder by name, so that folder must have
 * been made before it.
 */
#include "directory_templates/instantiate.h"

#include <fmt/format.h>

#include "auto_extraction/folder_bindings.h"
#include "db/state.h"
#include "directory_templates/catalogue.h"
#include "mutations/create_resource.h"
#include "mutations/deep_copy.h"
#include "mutations/staged_tree.h"
#include "queries/etl.h"
#include "sqlite/sqlite.h"

namespace tallow::directory_templates {

namespace tt = table_templates;

namespace {

// Skipped nodes would be logged as warnings; no log sink is installed, so they only leave no
// entry in the reply.

class Walk {
 public:
  Walk(const tt::ProfileDir& profile_dir, const db::DbState& db, const std::string& workspace_id)
      : profile_dir_(profile_dir), db_(db), workspace_id_(workspace_id) {}

  // Appends the entries of `nodes`, made under the folder `parent_id` named `parent_name`.
  void run(const std::string& parent_id, const std::string& parent_name,
           const std::vector<DirectoryTemplateNode>& nodes) {
    // Strictly in stored order: saving appends the binding nodes after the whole folder tree, so
    // the folders a binding path names have had their turn already.
    for (const DirectoryTemplateNode& node : nodes) {
      std::visit([&](const auto& n) { handle(parent_id, parent_name, n); }, node);
    }
  }

  std::string take_entries() { return std::move(entries_); }

 private:
  // Puts a comma before each entry except the first, so that entries_ can go between brackets as
  // it stands. Call it only once the node's work has succeeded and an entry will follow.
  void begin_entry() { entries_ += entries_.empty() ? "" : ","; }

  void handle(const std::string& parent_id, const std::string&, const FolderNode& node) {
    const std::filesystem::path dir = profile_dir_();
    queries::ResourceNode made;
    {
      // The lock ends with this block, before run goes into the children, whose handlers lock
      // DbState again.
      auto conn = db::lock_db(db_);
      try {
        made = mutations::insert_resource_node(
            *conn, dir,
            {workspace_id_, parent_id, node.name, "folder", std::nullopt, std::nullopt});
      } catch (const Error& e) {
        throw Error(fmt::format("创建子文件夹 {} 失败: {}", node.name, e.text()));
      }
    }
    begin_entry();
    entries_ += R"({"id":)";
    json::encode(made.id, entries_);
    entries_ += R"(,"name":)";
    json::encode(made.name, entries_);
    entries_ += R"(,"type":"folder"})";
    // The folder's own entry is already written, which gives the depth-first order. The name
    // passed down is the one the insert answered, not the one asked for.
    run(made.id, made.name, node.children);
  }

  void handle(const std::string& parent_id, const std::string&, const FileTemplateRefNode& node) {
    std::optional<std::string> source;
    {
      auto conn = db::lock_db(db_);
      const auto found = queries::get_extraction_template_by_id(*conn, node.template_id);
      if (!found) throw Error(fmt::format("模板 {} 不存在", node.template_id));
      source = found->source_resource_id;
    }
    // A file template that never recorded its source makes nothing.
    if (!source || source->empty()) return;
    const std::filesystem::path dir = profile_dir_();
    queries::ResourceNode copy;
    {
      auto conn = db::lock_db(db_);
      try {
        copy = mutations::deep_copy_resource_subtree(
            *conn, dir, {*source, workspace_id_, parent_id, node.name});
      } catch (const Error& e) {
        throw Error("deep_copy_resource 失败: " + e.text());
      }
    }
    begin_entry();
    entries_ += R"({"id":)";
    json::encode(copy.id, entries_);
    entries_ += R"(,"name":)";
    json::encode(copy.name, entries_);
    entries_ += R"(,"sourceTemplateId":)";
    json::encode(node.template_id, entries_);
    entries_ += R"(,"type":"file_template"})";
  }

  void handle(const std::string& parent_id, const std::string&,
              const DataTableTemplateRefNode& node) {
    // No lock is held here, since this call is given DbState itself rather than a connection.
    const tt::InstantiateDataTableTemplateResult made =
        tt::instantiate_data_table_template_in_folder(
            profile_dir_, db_, {workspace_id_, parent_id, node.template_id, node.name});
    begin_entry();
    entries_ += R"({"name":)";
    json::encode(node.name, entries_);
    entries_ += R"(,"result":)";
    json::encode(made, entries_);
    entries_ += R"(,"sourceTemplateId":)";
    json::encode(node.template_id, entries_);
    entries_ += R"(,"type":"data_table_template"})";
  }

  void handle(const std::string& parent_id, const std::string& parent_name,
              const FolderDataTableBindingNode& node) {
    // The path names the bound folder from the folder being filled, one direct sub-folder at a
    // time; "" is that folder itself.
    std::string folder_id = parent_id;
    std::string folder_name = parent_name;
    // For "Reports/2024" the first turn finds "Reports" under parent_id and drops 8 bytes; the
    // second finds "2024" under that folder and stops, as no slash is left. folder_id and
    // folder_name then describe the innermost folder, so the table below is asked for as
    // "2024_data". With "" the loop is not entered and the parent's own name is used.
    if (!node.folder_rel_path.empty()) {
      std::string_view rest = node.folder_rel_path;
      while (true) {
        const std::size_t slash = rest.find('/');
        folder_name = std::string(rest.substr(0, slash));
        folder_id = find_child_folder_by_name(folder_id, folder_name);
        if (folder_id.empty()) return;  // no such folder: the binding is skipped
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
    }
    const tt::InstantiateDataTableTemplateResult made =
        tt::instantiate_data_table_template_in_folder(
            profile_dir_, db_,
            {workspace_id_, folder_id, node.data_table_template_id, folder_name + "_data"});
    // A table without an id cannot be bound; it stays, without an entry.
    if (made.data_table.resource_id.empty()) return;
    // Links the new folder to the new table, not to the ones the template was saved from.
    auto_extraction::create_folder_binding_record(db_, workspace_id_, folder_id,
                                                  made.data_table.resource_id, std::nullopt);
    begin_entry();
    entries_ += R"({"dataTableTemplateId":)";
    json::encode(node.data_table_template_id, entries_);
    entries_ += R"(,"folderRelPath":)";
    json::encode(node.folder_rel_path, entries_);
    entries_ += R"(,"type":"folder_data_table_binding"})";
  }

  // The first live or recycled sub-folder of that exact name, or "" (also when the query fails).
  std::string find_child_folder_by_name(const std::string& parent_id, const std::string& name) {
    auto conn = db::lock_db(db_);
    try {
      return conn
          ->prepare_cached(
              "SELECT id FROM resources WHERE workspace_id = ?1 AND parent_id = ?2 AND kind = "
              "'folder' AND name = ?3 LIMIT 1")
          .query_optional([](sqlite::Statement& s) { return s.get<std::string>(0); }, workspace_id_,
                          parent_id, name)
          .value_or("");
    } catch (const sqlite::SqliteError&) {
      return "";
    }
  }

  // References to the caller's arguments, so a Walk must not outlive the call that made it.
  const tt::ProfileDir& profile_dir_;
  const db::DbState& db_;
  const std::string& workspace_id_;
  std::string entries_;
};

}  // namespace

json::Encoded instantiate_directory_template(const tt::ProfileDir& profile_dir,
                                             const db::DbState& db,
                                             const InstantiateDirectoryTemplateParams& p) {
  std::optional<std::pair<std::string, std::string>> row;
  {
    auto conn = db::lock_db(db);
    try {
      // A failed read leaves `row` empty and is reported below as a missing template.
      row =
          conn->prepare_cached("SELECT structure_json, name FROM directory_templates WHERE id = ?1")
              .query_optional(
                  [](sqlite::Statement& s) {
                    return std::pair{s.get<std::string>(0), s.get<std::string>(1)};
                  },
                  p.template_id);
    } catch (const sqlite::SqliteError&) {}
  }
  if (!row) throw Error(fmt::format(fmt::runtime(kTemplateNotFound), p.template_id));

  DirectoryTemplateStructure structure;
  try {
    structure = parse_directory_template_structure(row->first);
  } catch (const Error& e) {
    throw Error("解析 structure_json 失败: " + e.text());
  }
  // A given new_name wins even when it is empty; otherwise the saved folder's name is used, and
  // the template's own name only when that one is empty.
  const std::string root_name =
      p.new_name ? *p.new_name : (!structure.root_name.empty() ? structure.root_name : row->second);

  // The tree is built out of sight and put in place in one transaction: a failure, or a crash
  // (through the recovery pass), leaves nothing of it.
  const std::filesystem::path dir = profile_dir();
  // Optional because it is created inside the locked block but needed after it by the walk, place
  // and discard.
  std::optional<mutations::StagedTree> tree;
  {
    auto conn = db::lock_db(db);
    try {
      tree.emplace(mutations::StagedTree::begin(
          *conn, dir,
          {p.workspace_id, p.parent_id, root_name, "folder", std::nullopt, std::nullopt}));
    } catch (const Error& e) {
      throw Error("创建根文件夹失败: " + e.text());
    }
  }

  Walk walk(profile_dir, db, p.workspace_id);
  queries::ResourceNode root;
  // Errors from the walk and from place both end in the handler below. The lock taken inside this
  // try block is released by unwinding before the handler runs, so discard, which is given
  // DbState, does not meet a lock still held here.
  try {
    walk.run(tree->top().id, tree->top().name, structure.nodes);
    auto conn = db::lock_db(db);
    try {
      root = tree->place(*conn, dir);
    } catch (const Error& e) {
      throw Error("创建根文件夹失败: " + e.text());
    }
  } catch (...) {
    // Nothing half-made stays: the new root goes with everything below it, bindings included.
    tree->discard(dir, db);
    throw;
  }

  // The id and name come from the placed root. A template whose nodes made nothing gives an empty
  // createdResources list.
  json::Encoded reply;
  reply.text = R"({"createdResources":[)" + walk.take_entries() + R"(],"rootFolderId":)";
  json::encode(root.id, reply.text);
  reply.text += R"(,"rootFolderName":)";
  json::encode(root.name, reply.text);
  reply.text += '}';
  return reply;
}

}  // namespace tallow::directory_templates
