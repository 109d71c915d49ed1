#include "queries/trees.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"
#include "queries/query_error.h"
#include "sqlite/collation.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One live resource on its way into a tree.
struct Entry {
  ResourceNode node;
  std::optional<std::string> parent_id;
  std::string sort_name;  // lower-cased
  std::size_t group = 0;  // the root (workspace or library) the row belongs to
  std::int64_t tie = 0;   // the row's rank among equal names, see sibling_before
  bool folder = false;
};

// Fills `e` from `row` in place: entries are large, and moving each one costs.
void fill_entry(Entry& e, ResourceRow row, std::size_t group, std::int64_t tie) {
  e.parent_id = std::move(row.parent_id);
  e.sort_name = base::to_lower(row.name);
  e.group = group;
  e.tie = tie;
  e.node = resource_row_to_node(std::move(row));
  e.folder = e.node.type == "folder";
}

// Entry ids found by open addressing; a hash map's node per entry costs more than the lookups.
class IdIndex {
 public:
  explicit IdIndex(const std::vector<Entry>& entries) : entries_(entries) {
    std::size_t capacity = 16;
    while (capacity < entries.size() * 2) capacity <<= 1;
    slots_.assign(capacity, kNone);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t& slot = slot_of(entries[i].node.id);
      if (slot == kNone) slot = i;  // the first of equal ids wins
    }
  }

  // The entry with `id`, or kNone.
  std::size_t find(std::string_view id) { return slot_of(id); }

 private:
  std::size_t& slot_of(std::string_view id) {
    std::size_t h = std::hash<std::string_view>{}(id)&mask_;
    while (slots_[h] != kNone && entries_[slots_[h]].node.id != id) h = (h + 1) & mask_;
    return slots_[h];
  }

  const std::vector<Entry>& entries_;
  std::vector<std::size_t> slots_;
  std::size_t mask_ = 0;
};

// Folders first, then by lower-cased name; names equal so far come as the listing statement
// orders them (NOCASE, then byte order, then row), so the order never depends on the plan.
bool sibling_before(const Entry& a, const Entry& b) {
  if (a.folder != b.folder) return a.folder;
  if (a.node.type != b.node.type) return a.node.type < b.node.type;
  if (const int c = a.sort_name.compare(b.sort_name)) return c < 0;
  if (const int c = sqlite::compare_nocase(a.node.name, b.node.name)) return c < 0;
  if (const int c = a.node.name.compare(b.node.name)) return c < 0;
  return a.tie < b.tie;
}

// The root level of each of `groups` groups of entries. Each entry joins the children of the
// entry of its group named by its parent id; entries without parent id form the root level.
std::vector<std::vector<ResourceNode>> assemble_forests(std::vector<Entry> entries,
                                                        std::size_t groups) {
  const std::size_t n = entries.size();
  std::vector<std::vector<std::size_t>> roots(groups);
  // Each entry's children, as one list of ranges: child_start[p] .. child_start[p + 1].
  std::vector<std::size_t> parent(n, kNone);
  std::vector<std::size_t> child_start(n + 1, 0);
  {
    IdIndex index(entries);
    for (std::size_t i = 0; i < n; ++i) {
      if (!entries[i].parent_id) {
        roots[entries[i].group].push_back(i);
        continue;
      }
      const std::size_t p = index.find(*entries[i].parent_id);
      // A parent that is not among the group's rows: never reached.
      if (p == kNone || entries[p].group != entries[i].group) continue;
      parent[i] = p;
      ++child_start[p + 1];
    }
  }
  for (std::size_t i = 0; i < n; ++i) child_start[i + 1] += child_start[i];
  std::vector<std::size_t> children(child_start[n]);
  {
    std::vector<std::size_t> fill(child_start.begin(), child_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      if (parent[i] != kNone) children[fill[parent[i]]++] = i;
  }

  auto by_order = [&entries](std::size_t a, std::size_t b) {
    return sibling_before(entries[a], entries[b]);
  };
  // Depth-first from the root level; each entry is reached at most once, because it has one
  // parent. A file's children are never walked; folders at the depth limit get no children.
  struct Frame {
    std::size_t entry;
    std::size_t depth;
    bool done;
  };
  std::vector<Frame> stack;
  std::vector<std::vector<ResourceNode>> out(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::sort(roots[g].begin(), roots[g].end(), by_order);
    for (auto it = roots[g].rbegin(); it != roots[g].rend(); ++it) stack.push_back({*it, 1, false});
    while (!stack.empty()) {
      const Frame f = stack.back();
      stack.pop_back();
      Entry& e = entries[f.entry];
      if (!e.folder) continue;
      const auto first = children.begin() + static_cast<std::ptrdiff_t>(child_start[f.entry]);
      auto last = children.begin() + static_cast<std::ptrdiff_t>(child_start[f.entry + 1]);
      if (f.depth >= kMaxTreeDepth) last = first;
      if (f.done) {
        std::vector<ResourceNode> nodes;
        nodes.reserve(static_cast<std::size_t>(last - first));
        for (auto c = first; c != last; ++c) nodes.push_back(std::move(entries[*c].node));
        e.node.children = std::move(nodes);
        continue;
      }
      stack.push_back({f.entry, f.depth, true});
      std::sort(first, last, by_order);
      for (auto c = std::make_reverse_iterator(last); c != std::make_reverse_iterator(first); ++c)
        stack.push_back({*c, f.depth + 1, false});
    }
    out[g].reserve(roots[g].size());
    for (std::size_t r : roots[g]) out[g].push_back(std::move(entries[r].node));
  }
  return out;
}

// The trees of `roots`, from the live rows of `where`. The rows come in table order: the
// assembly orders every level itself.
template <class Root>
void load_forests(sqlite::Connection& conn, std::string_view where, std::vector<Root>& roots) {
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t g = 0; g < roots.size(); ++g) group_of.emplace(roots[g].id, g);
  std::string sql = "SELECT ";
  sql += kNodeColumns;
  sql += ", r.rowid FROM resources r";
  sql += kNodeJoins;
  sql += " WHERE ";
  sql += where;
  std::vector<Entry> entries;
  // Sized up front: growing the vector would move every entry several times.
  entries.reserve(static_cast<std::size_t>(
      conn.query_row("SELECT COUNT(*) FROM resources r WHERE " + std::string(where),
                     [](sqlite::Statement& s) { return s.get<std::int64_t>(0); })));
  sqlite::Statement stmt = conn.prepare(sql);
  sqlite::ResetGuard reset(stmt);
  std::string last_root;
  std::size_t last_group = kNone;
  while (stmt.step()) {
    ResourceRow row = read_resource_row(stmt);
    if (last_group == kNone || row.workspace_id != last_root) {
      const auto g = group_of.find(row.workspace_id);
      if (g == group_of.end()) continue;  // the row of no listed root
      last_root = row.workspace_id;
      last_group = g->second;
    }
    const std::int64_t rowid = stmt.get<std::int64_t>(23);
    fill_entry(entries.emplace_back(), std::move(row), last_group, rowid);
  }
  auto forests = assemble_forests(std::move(entries), roots.size());
  for (std::size_t g = 0; g < roots.size(); ++g) roots[g].children = std::move(forests[g]);
}

}  // namespace

std::vector<ResourceNode> assemble_resource_trees(std::vector<ResourceRow> rows) {
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    fill_entry(entries.emplace_back(), std::move(rows[i]), 0, static_cast<std::int64_t>(i));
  return std::move(assemble_forests(std::move(entries), 1).front());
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
    load_forests(conn, "r.deleted_at IS NULL", out);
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
    load_forests(conn,
                 "r.workspace_id IN (SELECT id FROM template_libraries) AND r.deleted_at IS NULL",
                 out);
    return out;
  });
}

}  // namespace tallow::queries
