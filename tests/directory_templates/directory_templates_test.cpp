// Saving folders as directory templates and rebuilding them, over a real profile folder and
// database: after every step of each sequence a consistency checker looks at the whole profile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "auto_extraction/folder_bindings.h"
#include "base/fs.h"
#include "data_table/tables.h"
#include "db/connection.h"
#include "db/state.h"
#include "directory_templates/catalogue.h"
#include "directory_templates/instantiate.h"
#include "directory_templates/save.h"
#include "json/reader.h"
#include "json/value.h"
#include "mutations/create_resource.h"
#include "mutations/import.h"
#include "mutations/recycle.h"
#include "mutations/workspace.h"
#include "sqlite/sqlite.h"
#include "support/build_paths.h"
#include "support/catalogue_invariants.h"

namespace tallow::directory_templates {
namespace {

namespace fs = std::filesystem;
namespace tt = table_templates;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const fs::path kFixtures = tallow::testing::fixtures_dir() / "directory_templates";

// Reads the file byte for byte, with no skipping of white space. A file that cannot be opened
// gives an empty vector rather than an error.
std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string str(const json::Value* v) {
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string("<none>");
}

// Whether `stored` is `name` or a copy's " (n)" renaming of it.
bool is_name_or_copy(const std::string& stored, const std::string& name) {
  // For the name "README.Debian" the stem is "README" and the extension ".Debian". The stored
  // "README (1).Debian" has 17 characters, so the part between the brackets starts at 6 + 2 = 8
  // and is 17 - 6 - 3 - 7 = 1 long: "1", which is all digits and accepted. A name without a dot
  // has an empty extension, so the number simply stands at the end.
  if (stored == name) return true;
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (!stored.starts_with(stem + " (") || !stored.ends_with(")" + ext)) return false;
  const std::string n =
      stored.substr(stem.size() + 2, stored.size() - stem.size() - 3 - ext.size());
  return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
}

// One rebuilt tree: its reply and the structure it was made from.
struct Instance {
  std::string root_id;
  // Kept as it was when the tree was made, so that a later save to the same template does not
  // change what the tree is measured against.
  DirectoryTemplateStructure structure;
  json::Value reply;
};

// Works on an in-memory database and a real profile folder. The helpers act in the workspace named
// by `ws`, and those that need a connection lock `db` only for their own call. Successful rebuilds
// are gathered in `instances`, and `check` goes through all of them each time, so an early tree is
// still examined after later steps.
class DirectoryTemplatesTest : public ::testing::Test {
 protected:
  base::TempDir tmp = base::TempDir::create("dirtpl-test-");
  // Built from `tmp`, which therefore has to be declared first.
  fs::path profile = tmp.path() / "user-1";
  db::DbState db{db::open_in_memory_database()};
  tt::ProfileDir profile_dir = [this] { return profile; };
  // The workspace that `folder`, `file`, `save` and `instantiate` act on. A test switches by
  // assigning a new id here; `workspace` only creates one and returns its id.
  std::string ws;
  std::set<std::string> deleted_templates;  // template rows a step removed on purpose
  std::vector<Instance> instances;

  void SetUp() override { ws = workspace("W"); }

  std::string workspace(std::string name) {
    auto conn = db.lock();
    return mutations::create_workspace_record(*conn, profile,
                                              {std::move(name), "personal", {}, {}, {}})
        .id;
  }
  std::string folder(const std::optional<std::string>& parent, std::string name) {
    auto conn = db.lock();
    return mutations::insert_resource_node(*conn, profile,
                                           {ws, parent, std::move(name), "folder", {}, {}})
        .id;
  }
  std::string file(const std::optional<std::string>& parent, std::string name,
                   std::vector<std::uint8_t> bytes) {
    mutations::ImportItem item;
    item.file_name = std::move(name);
    item.bytes = std::move(bytes);
    auto conn = db.lock();
    std::vector<mutations::ImportItem> items;
    items.push_back(std::move(item));
    // `at(0)` throws if the import made nothing, so an id returned from here belongs to a created
    // row.
    return mutations::import_files_into_workspace(*conn, profile, ws, parent, std::move(items))
        .at(0)
        .id;
  }
  std::string debian_doc(const std::optional<std::string>& parent, const std::string& name) {
    return file(parent, name, bytes_of(kFixtures / "debian" / name));
  }
  // A LibreOffice workbook imported and made a data table from its own header row.
  std::string workbook(const std::optional<std::string>& parent, std::string name,
                       const std::string& fixture) {
    // The path is read from the stored row rather than put together from the name. The lock ends
    // with the inner block, before `db` itself is handed to the recognition.
    const std::string id = file(parent, std::move(name), bytes_of(kFixtures / fixture));
    std::string rel_path;
    {
      auto conn = db.lock();
      rel_path = conn->query_row(
          "SELECT rel_path FROM resources WHERE id = ?1",
          [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
    }
    data_table::re_recognize_table(profile, db, ws, id, rel_path);
    return id;
  }
  void bind(const std::string& folder_id, const std::string& table_id) {
    auto_extraction::create_folder_binding_record(db, ws, folder_id, table_id, std::nullopt);
  }
  DirectoryTemplate save(const std::string& name, const std::string& folder_id,
                         std::optional<std::string> library = std::nullopt,
                         std::optional<std::string> metadata = std::nullopt) {
    // Errors pass through to the caller as `Error`, whereas `instantiate` turns them into text.
    return save_directory_template_from_folder(
        db, {std::move(library), name, std::nullopt, ws, folder_id, std::move(metadata)});
  }
  // The reply text, or "error: " and the error; a made tree is remembered for the checker.
  std::string instantiate(const std::string& template_id, const std::optional<std::string>& parent,
                          const std::optional<std::string>& new_name = std::nullopt) {
    try {
      std::string text =
          instantiate_directory_template(profile_dir, db, {template_id, ws, parent, new_name}).text;
      // Reached only when the rebuild succeeded, so a refused one leaves `instances` as it was.
      // The structure is taken from the row just used, which must still exist at this point.
      Instance made;
      made.reply = json::parse(text);
      made.root_id = str(made.reply.find("rootFolderId"));
      const auto stored = get_directory_template(db, template_id);
      made.structure = parse_directory_template_structure(stored->structure_json);
      instances.push_back(std::move(made));
      return text;
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }
  template <class... Args>
  std::int64_t count(std::string_view sql, const Args&... args) {
    auto conn = db.lock();
    return conn->query_row(
        sql, [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, args...);
  }
  std::string text(std::string_view sql, const std::string& arg) {
    auto conn = db.lock();
    // A NULL column reads as the text "NULL", so it cannot be mistaken for an empty one.
    return conn->query_row(
        sql,
        [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0).value_or("NULL"); },
        arg);
  }

  // ---- the consistency checker ----

  std::vector<std::string> check() {
    // Returns one line for each complaint, so an empty list means a consistent profile. It looks
    // at the general catalogue rules first, then at the templates named by every saved structure,
    // then at every rebuilt tree. The block around the first part gives up the lock before the
    // helpers that take it themselves.
    std::vector<std::string> bad;
    {
      auto conn = db.lock();
      bad = testing::check_catalogue_invariants(*conn, profile);
    }
    for (const DirectoryTemplate& t : list_directory_templates(db)) {
      // A structure that cannot be read becomes a complaint and the check goes on. A test that
      // stores a broken one on purpose has to delete it before checking.
      try {
        check_template_refs(parse_directory_template_structure(t.structure_json).nodes, bad);
      } catch (const Error& e) {
        bad.push_back("template " + t.id + " does not read back: " + e.text());
      }
    }
    for (const Instance& made : instances) check_instance(made, bad);
    return bad;
  }

  // Goes down through folders at any depth. A file node must name a file template; the table and
  // binding nodes must both name a data table template. The last branch takes whatever is left, so
  // a new kind of node would need a branch of its own here.
  void check_template_refs(const std::vector<DirectoryTemplateNode>& nodes,
                           std::vector<std::string>& bad) {
    for (const DirectoryTemplateNode& node : nodes) {
      if (const auto* f = std::get_if<FolderNode>(&node)) {
        check_template_refs(f->children, bad);
      } else if (const auto* r = std::get_if<FileTemplateRefNode>(&node)) {
        expect_template(r->template_id, "file_template", bad);
      } else if (const auto* d = std::get_if<DataTableTemplateRefNode>(&node)) {
        expect_template(d->template_id, "data_table", bad);
      } else {
        expect_template(std::get<FolderDataTableBindingNode>(node).data_table_template_id,
                        "data_table", bad);
      }
    }
  }
  void expect_template(const std::string& id, const std::string& type,
                       std::vector<std::string>& bad) {
    // A template that a step deleted on purpose may still be named by a saved structure.
    if (deleted_templates.contains(id)) return;
    auto conn = db.lock();
    const auto found = conn->query_optional(
        "SELECT template_type FROM extraction_templates WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
    if (!found)
      bad.push_back("node names missing template " + id);
    else if (*found != type)
      bad.push_back("template " + id + " is a " + *found + ", not " + type);
  }

  struct Row {
    std::string parent_id, kind, name;
  };
  // Answers nothing when the id has no row. A resource at the top level gets an empty `parent_id`,
  // so that it can be compared as plain text.
  std::optional<Row> row(const std::string& id) {
    auto conn = db.lock();
    return conn->query_optional(
        "SELECT COALESCE(parent_id, ''), kind, name FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) {
          return Row{s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2)};
        },
        id);
  }
  // Answers an empty string when there is no such folder, which `mirror` takes as the sign of a
  // binding that was skipped.
  std::string child_folder(const std::string& parent, const std::string& name) {
    auto conn = db.lock();
    return conn
        ->query_optional(
            "SELECT id FROM resources WHERE parent_id = ?1 AND kind = 'folder' AND name = ?2",
            [](sqlite::Statement& s) { return s.get<std::string>(0); }, parent, name)
        .value_or("");
  }

  // The tree mirrors its structure: one entry per node that makes something, depth first, each
  // entry's resource of the right kind and name under the right folder.
  void check_instance(const Instance& made, std::vector<std::string>& bad) {
    // Without the list nothing can be compared, so this complaint ends the check of this tree.
    const json::Value* entries = made.reply.find("createdResources");
    if (entries == nullptr || !entries->is_array()) {
      bad.push_back("reply without createdResources");
      return;
    }
    const auto root = row(made.root_id);
    if (!root || root->kind != "folder") {
      bad.push_back("root folder " + made.root_id + " is missing");
      return;
    }
    // The position in the flat list of entries, shared by all levels of the recursion. Each node
    // that made something moves it on by one, so entries left over at the end were made for no
    // node.
    std::size_t at = 0;
    // The root's current name is passed instead of the template's, because a rebuild can be given
    // a new name and a binding on the root folder names its table after it.
    mirror(made.structure.nodes, made.root_id, root->name, entries->as_array(), at, bad);
    if (at != entries->as_array().size()) bad.push_back("reply lists more than the structure made");
  }
  // Walks the nodes and the flat list of entries in step. A folder takes its own entry first, then
  // its children take theirs with the new folder as parent, and only then does the next sibling
  // follow. When the entries run out, the walk of that level stops.
  void mirror(const std::vector<DirectoryTemplateNode>& nodes, const std::string& parent,
              const std::string& parent_name, json::ArrayRef entries, std::size_t& at,
              std::vector<std::string>& bad) {
    const auto next = [&](const char* type) -> const json::Value* {
      if (at >= entries.size()) {
        bad.push_back(std::string("no entry for a ") + type + " node");
        return nullptr;
      }
      // The entry is used up even when its type is wrong, so that one bad entry does not shift all
      // the later ones.
      const json::Value& e = entries[at++];
      if (str(e.find("type")) != type) {
        bad.push_back("entry " + std::to_string(at - 1) + " is " + str(e.find("type")) + ", not " +
                      type);
      }
      return &e;
    };
    // A missing row ends the comparison at once, since the checks after it read the row. The name
    // may carry a " (n)", because an occupied name can lead to a numbered copy.
    const auto expect_row = [&](const std::string& id, const std::string& kind,
                                const std::string& name_of_node) {
      const auto r = row(id);
      if (!r) return bad.push_back("created " + id + " has no row");
      if (r->parent_id != parent) bad.push_back(id + " lies outside its folder");
      if (r->kind != kind) bad.push_back(id + " is a " + r->kind);
      if (!is_name_or_copy(r->name, name_of_node))
        bad.push_back("created '" + r->name + "' for node '" + name_of_node + "'");
    };
    for (const DirectoryTemplateNode& node : nodes) {
      if (const auto* f = std::get_if<FolderNode>(&node)) {
        const json::Value* e = next("folder");
        if (e == nullptr) return;
        // The entry must repeat the node's name exactly, while the stored row may be a numbered
        // copy of it.
        if (str(e->find("name")) != f->name) bad.push_back("folder entry named differently");
        expect_row(str(e->find("id")), "folder", f->name);
        mirror(f->children, str(e->find("id")), f->name, entries, at, bad);
      } else if (const auto* r = std::get_if<FileTemplateRefNode>(&node)) {
        const json::Value* e = next("file_template");
        if (e == nullptr) return;
        if (str(e->find("sourceTemplateId")) != r->template_id) bad.push_back("wrong source");
        expect_row(str(e->find("id")), "file", r->name);
        if (!is_name_or_copy(str(e->find("name")), r->name)) bad.push_back("file entry's name");
      } else if (const auto* d = std::get_if<DataTableTemplateRefNode>(&node)) {
        const json::Value* e = next("data_table_template");
        if (e == nullptr) return;
        if (str(e->find("name")) != d->name) bad.push_back("data table entry's name");
        const json::Value* result = e->find("result");
        const json::Value* table = result != nullptr ? result->find("data_table") : nullptr;
        expect_row(str(table != nullptr ? table->find("resource_id") : nullptr), "file", d->name);
      } else {
        const auto& b = std::get<FolderDataTableBindingNode>(node);
        std::string folder_id = parent;
        std::string folder_name = parent_name;
        if (!b.folder_rel_path.empty()) {
          // The closing slash lets the last name be cut off like the others. For "合同/子" the first
          // round finds 合同 and leaves "子/", the second finds 子 inside it and leaves nothing. A
          // name that is not found empties `folder_id` and ends the loop. An empty path skips all
          // this and means the parent folder itself.
          std::string rest = b.folder_rel_path + "/";
          for (std::size_t slash;
               !folder_id.empty() && (slash = rest.find('/')) != std::string::npos;
               rest.erase(0, slash + 1)) {
            folder_name = rest.substr(0, slash);
            folder_id = child_folder(folder_id, folder_name);
          }
        }
        if (folder_id.empty()) continue;  // skipped: no entry
        const json::Value* e = next("folder_data_table_binding");
        if (e == nullptr) return;
        if (str(e->find("folderRelPath")) != b.folder_rel_path) bad.push_back("binding path");
        // Taken only now because `child_folder` locks the database for itself.
        auto conn = db.lock();
        // The bound table must lie directly in the bound folder and be named after it: the folder
        // 子 needs "子_data.xlsx". Only a count of exactly 1 will do: 0 means no binding to such a
        // table, more than 1 a repeated one.
        const std::int64_t bound = conn->query_row(
            "SELECT COUNT(*) FROM folder_data_table_bindings b JOIN resources t ON t.id = "
            "b.data_table_resource_id WHERE b.folder_resource_id = ?1 AND t.parent_id = ?1 AND "
            "t.name = ?2",
            [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, folder_id,
            folder_name + "_data.xlsx");
        if (bound != 1)
          bad.push_back("folder '" + b.folder_rel_path + "' is not bound to its table");
      }
    }
  }

  // ---- a tree made of files nobody here wrote ----

  struct Tree {
    std::string root, contracts, inner, ledger, wide, target;
  };
  //   项目/                     the saved folder, bound to 账目.xlsx
  //     README.Debian
  //     合同/                   bound to 宽表.xlsx (28 columns)
  //       users-and-groups.html
  //       copyright
  //       子/                   bound to 账目.xlsx (two levels down)
  //     dup/README.Debian       a second file of that name
  //     宽表.xlsx, 账目.xlsx     LibreOffice workbooks made data tables
  //   目标/                     where trees are rebuilt
  Tree build_tree() {
    Tree t;
    t.root = folder(std::nullopt, "项目");
    debian_doc(t.root, "README.Debian");
    t.contracts = folder(t.root, "合同");
    debian_doc(t.contracts, "users-and-groups.html");
    debian_doc(t.contracts, "copyright");
    t.inner = folder(t.contracts, "子");
    debian_doc(folder(t.root, "dup"), "README.Debian");
    t.wide = workbook(t.root, "宽表.xlsx", "libreoffice_wide_28_columns.xlsx");
    t.ledger = workbook(t.root, "账目.xlsx", "libreoffice_ledger.xlsx");
    // The three bindings sit on the saved folder, one level down and two levels down, and 账目.xlsx
    // serves two of them. Both workbooks have to exist before they can be bound, so the bindings
    // come after the contents.
    bind(t.root, t.ledger);
    bind(t.contracts, t.wide);
    bind(t.inner, t.ledger);
    // Lies beside the saved folder, not in it, so a rebuilt tree never becomes part of a later
    // save.
    t.target = folder(std::nullopt, "目标");
    return t;
  }
};

// ---- sequences, checked after every step ----

enum class Op {
  Save,
  SaveAgain,
  Rename,
  Instantiate,
  InstantiateNamed,
  DeleteFileTemplate,
  Recycle
};
struct Step {
  Op op;
  std::string expect;  // "" succeeds; otherwise the start of the error
};

// Drives each list of steps through the switch below and runs the whole checker after each step,
// refused ones included. The first list goes from saving to a rebuild whose file template has been
// deleted; the second recycles part of the source and saves again.
TEST_F(DirectoryTemplatesTest, SequencesKeepEverythingConsistent) {
  const std::vector<std::vector<Step>> sequences = {
      {{Op::Save, ""},
       {Op::SaveAgain, ""},
       {Op::Rename, ""},
       {Op::Instantiate, ""},
       // The workspace keeps names unique among live siblings, so a second tree under the same
       // parent needs a name of its own; nothing is made for the refused one.
       {Op::Instantiate, "创建根文件夹失败: validation: '项目' already exists in this folder"},
       {Op::InstantiateNamed, ""},
       {Op::DeleteFileTemplate, ""},
       {Op::InstantiateNamed, "模板 "}},
      {{Op::Save, ""},
       {Op::Recycle, ""},
       {Op::SaveAgain, ""},
       {Op::Instantiate, ""},
       {Op::InstantiateNamed, ""}},
  };
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    SCOPED_TRACE("sequence " + std::to_string(s));
    // Each sequence gets its own workspace, but the database is shared. Templates and trees left
    // by the first sequence are still checked during the second.
    ws = workspace("W" + std::to_string(s));
    const Tree tree = build_tree();
    // Carried from step to step, so each list has to begin with `Save`.
    DirectoryTemplate saved;
    int named = 0;
    for (const Step& step : sequences[s]) {
      SCOPED_TRACE("step " + std::to_string(static_cast<int>(step.op)));
      const std::int64_t resources_before = count("SELECT COUNT(*) FROM resources");
      // Filled from either side: by the catch for calls that throw, and from the reply text for
      // `instantiate`, which does not.
      std::string error;
      try {
        switch (step.op) {
          case Op::Save:
            saved = save("模板", tree.root);
            break;
          case Op::SaveAgain: {
            const std::int64_t templates = count("SELECT COUNT(*) FROM extraction_templates");
            const DirectoryTemplate again = save("模板", tree.root);
            // Saving again under the same name updates the same template: the id and creation time
            // stay, and the file and table templates are reused, so their number does not grow.
            // The update time may be equal when both saves fall on the same clock reading.
            EXPECT_EQ(again.id, saved.id);
            EXPECT_EQ(again.created_at, saved.created_at);
            EXPECT_GE(again.updated_at, saved.updated_at);
            EXPECT_EQ(count("SELECT COUNT(*) FROM extraction_templates"), templates);
            // Each earlier sequence left one directory template behind, so 1 is expected in
            // sequence 0 and 2 in sequence 1.
            EXPECT_EQ(count("SELECT COUNT(*) FROM directory_templates"), 1 + static_cast<int>(s));
            saved = again;
            break;
          }
          case Op::Rename: {
            // Spaces around the new name are trimmed. Only the name is changed, which the
            // unchanged structure text confirms.
            const DirectoryTemplate renamed = rename_directory_template(db, saved.id, "  模板二 ");
            EXPECT_EQ(renamed.name, "模板二");
            EXPECT_EQ(renamed.created_at, saved.created_at);
            EXPECT_EQ(renamed.structure_json, saved.structure_json);
            break;
          }
          case Op::Instantiate:
          case Op::InstantiateNamed: {
            // A named rebuild gets a number from a counter kept for the sequence, 第1份 and then
            // 第2份, so that it does not collide with the trees already there. Without a name the
            // root folder takes the name stored in the template.
            const std::string reply =
                instantiate(saved.id, tree.target,
                            step.op == Op::InstantiateNamed
                                ? std::optional("第" + std::to_string(++named) + "份")
                                : std::nullopt);
            // 7 is the length of "error: ", which leaves the bare message to compare.
            if (reply.starts_with("error: ")) error = reply.substr(7);
            break;
          }
          case Op::DeleteFileTemplate: {
            const DirectoryTemplateStructure st =
                parse_directory_template_structure(saved.structure_json);
            // The first node is known to be a file: children are saved in byte order of their
            // names, and README.Debian comes before the other names in the tree.
            const std::string id = std::get<FileTemplateRefNode>(st.nodes.at(0)).template_id;
            auto conn = db.lock();
            conn->execute("DELETE FROM extraction_templates WHERE id = ?1", id);
            // Tells the checker that this gap is intended; without it every later check would
            // report the missing template.
            deleted_templates.insert(id);
            break;
          }
          case Op::Recycle: {
            auto conn = db.lock();
            // Recycles a bound folder and a bound table in one call, so the next save has to leave
            // out both resources and the bindings that depend on them.
            mutations::soft_delete_resource_subtrees(*conn, profile_dir, ws,
                                                     {tree.inner, tree.wide});
            break;
          }
        }
      } catch (const Error& e) {
        error = e.text();
      }
      if (step.expect.empty()) {
        EXPECT_EQ(error, "");
      } else {
        EXPECT_THAT(error, StartsWith(step.expect));
        // A refused step makes nothing, and a failed walk leaves nothing half-made.
        EXPECT_EQ(count("SELECT COUNT(*) FROM resources"), resources_before);
      }
      EXPECT_THAT(check(), IsEmpty());
    }
    if (s == 1) {
      // Recycled resources are left out of the saved tree: the recycled folder, the recycled
      // table and both bindings that name them.
      EXPECT_THAT(saved.structure_json, ::testing::Not(HasSubstr("宽表")));
      EXPECT_THAT(saved.structure_json, ::testing::Not(HasSubstr("\"子\"")));
      EXPECT_THAT(saved.structure_json,
                  HasSubstr(R"({"type":"folder_data_table_binding","folder_rel_path":"",)"));
    }
  }
}

// Follows one tree the whole way: the order and names of the saved nodes, the extraction templates
// made for them, the reply of a rebuild, and the fields of the rebuilt wide table.
TEST_F(DirectoryTemplatesTest, SavedTreeAndItsRebuild) {
  const Tree tree = build_tree();
  const DirectoryTemplate saved =
      save("模板", tree.root, std::nullopt, R"({"summary":"s","tags":["a"],"x":1})");
  const DirectoryTemplateStructure st = parse_directory_template_structure(saved.structure_json);
  // Children in byte order of their names, then the bindings by their paths below the saved
  // folder ("" is the folder itself).
  std::vector<std::string> top;
  for (const DirectoryTemplateNode& n : st.nodes) {
    // The last branch is left for the one remaining kind, the data table reference.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, FolderDataTableBindingNode>)
            top.push_back("bind:" + v.folder_rel_path + ":" + v.data_table_template_name);
          else if constexpr (std::is_same_v<V, FolderNode>)
            top.push_back("folder:" + v.name);
          else if constexpr (std::is_same_v<V, FileTemplateRefNode>)
            top.push_back("file:" + v.name + ":" + v.template_name);
          else
            top.push_back("table:" + v.name + ":" + v.template_name);
        },
        n);
  }
  // Byte order puts the capital R before the small d, and both before the Chinese names, whose
  // UTF-8 bytes are all larger. The binding with nothing between its colons belongs to the saved
  // folder itself and comes first.
  EXPECT_THAT(top, ::testing::ElementsAre("file:README.Debian:README.Debian", "folder:dup",
                                          "folder:合同", "table:宽表.xlsx:宽表.xlsx",
                                          "table:账目.xlsx:账目.xlsx", "bind::账目.xlsx",
                                          "bind:合同:宽表.xlsx", "bind:合同/子:账目.xlsx"));
  // The second README.Debian gets a template of its own under a free name.
  EXPECT_THAT(saved.structure_json,
              HasSubstr(R"({"type":"folder","name":"dup","children":[{"type":"file_template_ref",)"
                        R"("name":"README.Debian","template_id":")"));
  // Only the template's name is changed to a free one. The node keeps "README.Debian", so the
  // rebuilt file gets its old name back.
  EXPECT_THAT(saved.structure_json, HasSubstr(R"("template_name":"README (1).Debian"}]})"));
  EXPECT_THAT(saved.structure_json,
              ::testing::EndsWith(R"(],"metadata":{"summary":"s","tags":["a"],"icon":null}})"));
  // The metadata column keeps the text as it was given, with the unknown key `x`. The copy inside
  // the structure holds just the three known keys and writes a null for the missing icon.
  EXPECT_EQ(saved.metadata_json, R"({"summary":"s","tags":["a"],"x":1})");

  // A file template points at its file; the 28-column table's columns run past Z, without
  // comments.
  const std::string readme = std::get<FileTemplateRefNode>(st.nodes[0]).template_id;
  EXPECT_THAT(
      text("SELECT schema_json FROM extraction_templates WHERE id = ?1", readme),
      ::testing::MatchesRegex(
          R"re(\{"fingerprint":\{"dimensionHash":"","fieldHash":"","structureHash":""\},)re"
          R"re("id":"","metadata":\{"sourceFilePath":"项目/README.Debian","sourceResourceId":")re"
          R"re([-0-9a-f]{36}"\},"name":"README.Debian","sheets":\[\],"sourceFileName":"README.Debian"\})re"));
  const std::string wide = std::get<DataTableTemplateRefNode>(st.nodes[3]).template_id;
  std::string columns = "[";
  // Builds the expected columns: 0 to 25 give A to Z, then 26 gives "AA" and 27 gives "AB". The
  // field numbers start at 1, so column AB belongs to 字段28.
  for (int i = 0; i < 28; ++i) {
    const std::string letter =
        i < 26 ? std::string(1, static_cast<char>('A' + i)) : "A" + std::string(1, 'A' + (i - 26));
    columns += (i ? "," : "") + std::string(R"({"name":"字段)") + std::to_string(i + 1) +
               R"(","column":")" + letter + R"(","type":"text"})";
  }
  EXPECT_EQ(text("SELECT schema_json FROM extraction_templates WHERE id = ?1", wide),
            columns + "]");

  const std::string reply = instantiate(saved.id, tree.target, "新项目");
  ASSERT_THAT(reply, StartsWith(R"({"createdResources":[{"id":")")) << reply;
  // The entry names the template it was made from, and it must be the very id found in the saved
  // structure.
  EXPECT_THAT(reply, HasSubstr(R"(","name":"README.Debian","sourceTemplateId":")" + readme +
                               R"(","type":"file_template"},{"id":")"));
  EXPECT_THAT(reply, HasSubstr(R"(","name":"dup","type":"folder"})"));
  EXPECT_THAT(reply, HasSubstr(R"({"name":"宽表.xlsx","result":{"data_table":{"file_path":")"));
  EXPECT_THAT(reply, HasSubstr(R"({"dataTableTemplateId":")"));
  EXPECT_THAT(reply,
              HasSubstr(R"(","folderRelPath":"合同/子","type":"folder_data_table_binding"})"));
  EXPECT_THAT(reply, ::testing::EndsWith(R"(,"rootFolderName":"新项目"})"));
  EXPECT_THAT(check(), IsEmpty());
  // The rebuilt 28-column table has the 28 fields.
  const std::string new_wide = [&] {
    // Takes the new table's id out of the reply. `[^}]*` cannot pass a closing brace, so the id
    // found belongs to the `data_table` object of 宽表.xlsx and not to a later entry. Without a
    // match the result is empty and the assertion below stops the test.
    std::smatch m;
    std::regex_search(
        reply, m,
        std::regex(
            R"re("name":"宽表.xlsx","result":\{"data_table":\{[^}]*"resource_id":"([^"]+)")re"));
    return std::string(m[1]);
  }();
  ASSERT_FALSE(new_wide.empty()) << reply;
  EXPECT_THAT(
      text("SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1", new_wide),
      HasSubstr(R"("name":"字段28")"));
}

// Tries refused saves, rebuilds and renames in turn, then compares the row counts with those taken
// beforehand. The file in the target folder is made before the counts because it serves as one of
// the bad sources.
TEST_F(DirectoryTemplatesTest, BadInputChangesNothing) {
  const Tree tree = build_tree();
  const std::string a_file = debian_doc(tree.target, "copyright");
  const DirectoryTemplate saved = save("模板", tree.root);
  const std::int64_t resources = count("SELECT COUNT(*) FROM resources");
  const std::int64_t templates = count("SELECT COUNT(*) FROM extraction_templates");
  const auto error_of = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.text();
    }
    return std::string("no error");
  };
  // A file and an unknown id give the same message, as the lookup asks for a folder with that id
  // and finds no row either way.
  EXPECT_EQ(error_of([&] { save("x", a_file); }),
            "源文件夹不存在或不是文件夹: Query returned no rows");
  EXPECT_EQ(error_of([&] { save("x", "nope"); }),
            "源文件夹不存在或不是文件夹: Query returned no rows");
  EXPECT_EQ(instantiate("nope", tree.target), "error: 目录模板 nope 不存在");
  // An empty new name is not the same as none: it is passed on and refused, whereas leaving it out
  // would use the name in the template.
  EXPECT_EQ(instantiate(saved.id, tree.target, ""),
            "error: 创建根文件夹失败: validation: name must not be empty");
  EXPECT_EQ(instantiate(saved.id, "nope", "n"),
            "error: 创建根文件夹失败: parent resource not found: nope");
  {
    auto conn = db.lock();
    // Written straight into the table to get a structure that the save would not produce. The
    // object takes 27 characters and a space follows, so the stray `x` stands at column 29 of the
    // message below.
    conn->execute(
        "INSERT INTO directory_templates (id, name, structure_json, created_at, "
        "updated_at) VALUES ('bad1', 'b', '{\"rootName\":\"r\",\"nodes\":[]} x', 't', 't')");
  }
  EXPECT_EQ(instantiate("bad1", tree.target),
            "error: 解析 structure_json 失败: trailing characters at line 1 column 29");
  // Has to go before the final check, which would report a structure that does not read back.
  delete_directory_template(db, "bad1");
  // U+3000, the wide space used in Chinese text, is trimmed as well, so nothing remains of this
  // name.
  EXPECT_EQ(error_of([&] { rename_directory_template(db, saved.id, " \u3000 "); }),
            "目录模板名称不能为空");
  std::string long_name;
  // The limit counts characters, not bytes. Each 名 takes 3 bytes in UTF-8, so 201 of them are
  // refused, while `substr(3)` drops exactly one and the remaining 200, 600 bytes long, are
  // accepted.
  for (int i = 0; i < 201; ++i) long_name += "名";
  EXPECT_EQ(error_of([&] { rename_directory_template(db, saved.id, long_name); }),
            "目录模板名称过长(>200 字符)");
  EXPECT_EQ(rename_directory_template(db, saved.id, long_name.substr(3)).name, long_name.substr(3));
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources"), resources);
  EXPECT_EQ(count("SELECT COUNT(*) FROM extraction_templates"), templates);
  EXPECT_THAT(check(), IsEmpty());
}

// The save must refuse a tree whose structure text could not be read back. `top` becomes the root
// and is not a node, so `depth` is the number of folder levels in the text: 62 is the last that
// fits and 63 is one too many.
TEST_F(DirectoryTemplatesTest, NestingLimitIsKeptWhenSaving) {
  for (const int depth : {62, 63}) {
    SCOPED_TRACE(depth);
    ws = workspace("深" + std::to_string(depth));
    const std::string top = folder(std::nullopt, "top");
    std::string at = top;
    // Each folder is made inside the one before it, and `at` ends as the deepest, where the file
    // goes.
    for (int i = 0; i < depth; ++i) at = folder(at, "f" + std::to_string(i));
    debian_doc(at, "README.Debian");
    const std::int64_t templates = count("SELECT COUNT(*) FROM extraction_templates");
    const std::int64_t saved_before = count("SELECT COUNT(*) FROM directory_templates");
    try {
      const DirectoryTemplate saved = save("深", top);
      // Together with the check in the catch, this ties each outcome to its depth: a refusal at 62
      // or an accepted save at 63 both fail the test.
      EXPECT_EQ(depth, 62);
      // Rebuilt at the top level beside the original, under a name of its own. The file then
      // exists twice in the workspace, once in each tree.
      const std::string reply = instantiate(saved.id, std::nullopt, "copy");
      EXPECT_THAT(reply, StartsWith(R"({"createdResources":[)"));
      EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE name = 'README.Debian' AND "
                      "workspace_id = ?1",
                      ws),
                2);
    } catch (const Error& e) {
      EXPECT_EQ(depth, 63);
      EXPECT_EQ(e.text(), kTreeTooDeep);
      // The refused save must not leave behind an extraction template for the file it had found in
      // the deepest folder.
      EXPECT_EQ(count("SELECT COUNT(*) FROM extraction_templates"), templates);
      EXPECT_EQ(count("SELECT COUNT(*) FROM directory_templates"), saved_before);
    }
    EXPECT_THAT(check(), IsEmpty());
  }
}

TEST_F(DirectoryTemplatesTest, CatalogueOrderNamesAndRaces) {
  const std::string f = folder(std::nullopt, "f");
  // A name identifies a template only within its library, so these three and the two saves of "a"
  // below make five templates in all.
  for (const char* name : {"b", "B", "a"}) save(name, f, "L1");
  save("a", f);        // stand-alone: another template of the same name
  save("a", f, "L2");  // another library
  const auto names = [](const std::vector<DirectoryTemplate>& list) {
    std::vector<std::string> out;
    for (const DirectoryTemplate& t : list)
      out.push_back(t.name + "@" + t.library_id.value_or("-"));
    return out;
  };
  // The list is in byte order, which puts the capital B before both small letters.
  EXPECT_THAT(names(list_directory_templates_by_library(db, "L1")),
              ::testing::ElementsAre("B@L1", "a@L1", "b@L1"));
  EXPECT_EQ(list_directory_templates(db).size(), 5u);
  EXPECT_THAT(list_directory_templates_by_library(db, "nope"), IsEmpty());
  // Two templates of one library may share a name after a rename; saving then finds one of them.
  const auto l1 = list_directory_templates_by_library(db, "L1");
  EXPECT_EQ(rename_directory_template(db, l1[0].id, "a").name, "a");
  // Updates one of the two templates now named "a" instead of adding another, so the library still
  // holds three.
  save("a", f, "L1");
  EXPECT_EQ(list_directory_templates_by_library(db, "L1").size(), 3u);

  // A delete between the rename's update and its read-back: the new name is stored, the
  // read-back reports the missing row.
  {
    auto conn = db.lock();
    // Stands in for a second user: any update of a name deletes the row at once. It stays on the
    // connection from here on, so the steps that need working renames or saves have to come before
    // it.
    conn->execute(
        "CREATE TEMP TRIGGER race AFTER UPDATE OF name ON directory_templates BEGIN DELETE FROM "
        "directory_templates WHERE id = NEW.id; END");
  }
  try {
    rename_directory_template(db, l1[2].id, "c");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "重命名后回查目录模板失败: Query returned no rows");
  }
  // The row is really gone, so the error above came from reading it back and not from the update.
  EXPECT_EQ(get_directory_template(db, l1[2].id), std::nullopt);
  // A delete answers the id it removed, and repeating it is an error rather than a silent success.
  EXPECT_EQ(delete_directory_template(db, l1[1].id), l1[1].id);
  try {
    delete_directory_template(db, l1[1].id);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "目录模板 " + l1[1].id + " 不存在");
  }
}

}  // namespace
}  // namespace tallow::directory_templates
