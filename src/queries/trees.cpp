#include "queries/trees.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"
#include "queries/query_error.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

struct Entry {
  ResourceNode node;
  std::string sort_name;  // lower-cased
  std::vector<std::size_t> children;
  bool folder = false;
};

bool sibling_before(const Entry& a, const Entry& b) {
  if (a.folder != b.folder) return a.folder;
  if (a.node.type != b.node.type) return a.node.type < b.node.type;
  return a.sort_name < b.sort_name;
}

// Rows of many roots, grouped by root id in row order.
std::unordered_map<std::string, std::vector<ResourceRow>> rows_by_root(sqlite::Connection& conn,
                                                                       const std::string& sql) {
  std::unordered_map<std::string, std::vector<ResourceRow>> groups;
  sqlite::Statement stmt = conn.prepare(sql);
  sqlite::ResetGuard reset(stmt);
  while (stmt.step()) {
    ResourceRow row = read_resource_row(stmt);
    std::vector<ResourceRow>& group = groups[row.workspace_id];
    group.push_back(std::move(row));
  }
  return groups;
}

std::vector<ResourceNode> take_tree(
    std::unordered_map<std::string, std::vector<ResourceRow>>& groups, const std::string& root) {
  auto it = groups.find(root);
  if (it == groups.end()) return {};
  return assemble_resource_trees(std::move(it->second));
}

std::string node_sql(std::string_view where) {
  std::string sql = "SELECT ";
  sql += kNodeColumns;
  sql += " FROM resources r";
  sql += kNodeJoins;
  sql += " WHERE ";
  sql += where;
  sql += " ORDER BY r.workspace_id, r.parent_id, r.name COLLATE NOCASE";
  return sql;
}

}  // namespace

std::vector<ResourceNode> assemble_resource_trees(std::vector<ResourceRow> rows) {
  std::vector<Entry> entries(rows.size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].id, i);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].parent_id) {
      auto p = index.find(*rows[i].parent_id);
      if (p == index.end()) continue;  // the parent is not among the rows: never reached
      entries[p->second].children.push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Entry& e = entries[i];
    e.sort_name = base::to_lower(rows[i].name);
    e.node = resource_row_to_node(std::move(rows[i]));
    e.folder = e.node.type == "folder";
  }
  index.clear();  // its keys viewed the rows' ids

  auto by_order = [&entries](std::size_t a, std::size_t b) {
    return sibling_before(entries[a], entries[b]);
  };
  std::stable_sort(roots.begin(), roots.end(), by_order);

  // Depth-first from the root level; each entry is reached at most once, because it has one
  // parent. A file's children are never walked; folders at the depth limit get no children.
  struct Frame {
    std::size_t entry;
    std::size_t depth;
    bool done;
  };
  std::vector<Frame> stack;
  std::vector<std::size_t> finished;  // post-order
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 1, false});
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    Entry& e = entries[f.entry];
    if (f.done) {
      finished.push_back(f.entry);
      continue;
    }
    stack.push_back({f.entry, f.depth, true});
    if (!e.folder || f.depth >= kMaxTreeDepth) {
      e.children.clear();
      continue;
    }
    std::stable_sort(e.children.begin(), e.children.end(), by_order);
    for (auto c = e.children.rbegin(); c != e.children.rend(); ++c)
      stack.push_back({*c, f.depth + 1, false});
  }
  for (std::size_t i : finished) {
    Entry& e = entries[i];
    if (!e.folder) continue;
    std::vector<ResourceNode> children;
    children.reserve(e.children.size());
    for (std::size_t c : e.children) children.push_back(std::move(entries[c].node));
    e.node.children = std::move(children);
  }
  std::vector<ResourceNode> out;
  out.reserve(roots.size());
  for (std::size_t r : roots) out.push_back(std::move(entries[r].node));
  return out;
}

std::vector<WorkspaceRecord> load_workspace_trees(sqlite::Connection& conn) {
  return catch_sqlite([&] {
    std::vector<WorkspaceRecord> out = conn.query_map(
        "SELECT id, name, type, icon, description, locked FROM workspaces ORDER BY created_at "
        "ASC, id ASC",
        [](sqlite::Statement& s) {
          WorkspaceRecord w;
          w.id = s.get<std::string>(0);
          w.name = s.get<std::string>(1);
          w.type = s.get<std::string>(2);
          w.icon = s.get<std::optional<std::string>>(3).value_or("");
          w.description = s.get<std::optional<std::string>>(4);
          if (w.description && w.description->empty()) w.description.reset();
          w.locked = s.get<std::int64_t>(5) != 0;
          return w;
        });
    if (out.empty()) return out;
    auto groups = rows_by_root(conn, node_sql("r.deleted_at IS NULL"));
    for (WorkspaceRecord& w : out) w.children = take_tree(groups, w.id);
    return out;
  });
}

std::vector<TemplateLibraryRecord> list_template_library_trees(sqlite::Connection& conn) {
  return catch_sqlite([&] {
    std::vector<TemplateLibraryRecord> out = conn.query_map(
        "SELECT id, name, icon, description, locked FROM template_libraries ORDER BY created_at "
        "ASC, id ASC",
        [](sqlite::Statement& s) {
          TemplateLibraryRecord l;
          l.id = s.get<std::string>(0);
          l.name = s.get<std::string>(1);
          l.icon = s.get<std::optional<std::string>>(2).value_or("");
          l.description = s.get<std::optional<std::string>>(3);
          if (l.description && l.description->empty()) l.description.reset();
          l.locked = s.get<std::int64_t>(4) != 0;
          return l;
        });
    if (out.empty()) return out;
    auto groups =
        rows_by_root(conn, node_sql("r.workspace_id IN (SELECT id FROM template_libraries) AND "
                                    "r.deleted_at IS NULL"));
    for (TemplateLibraryRecord& l : out) l.children = take_tree(groups, l.id);
    return out;
  });
}

}  // namespace tallow::queries
