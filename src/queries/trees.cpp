#include "queries/trees.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"
#include "json/codec.h"
#include "queries/query_error.h"
#include "sqlite/collation.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A text kept in an Arena, by place: the arena grows while it is filled.
struct Span {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Every short text of a listing in one buffer, instead of a string (and its allocation) each.
class Arena {
 public:
  Span add(std::string_view text) {
    const Span span{text_.size(), text.size()};
    text_ += text;
    return span;
  }
  std::string_view view(Span span) const { return {text_.data() + span.offset, span.size}; }
  void clear() noexcept { text_.clear(); }
  std::size_t capacity() const noexcept { return text_.capacity(); }

 private:
  std::string text_;
};

// One live resource on its way into a tree: what places and orders it, as texts in the arena.
struct Entry {
  Span id, parent_id, name, type;
  Span sort_name;  // lower-cased
  bool has_parent = false;
  bool folder = false;
  std::size_t group = 0;  // the root (workspace or library) the row belongs to
  std::int64_t tie = 0;   // the row's rank among equal names, see Flat::before
};

// The rows of a listing, flat, in the order read.
struct Flat {
  Arena texts;
  std::vector<Entry> entries;

  template <class Text>
  void add(const BasicResourceRow<Text>& row, std::size_t group, std::int64_t tie) {
    Entry& e = entries.emplace_back();
    e.id = texts.add(row.id);
    e.has_parent = row.parent_id.has_value();
    if (e.has_parent) e.parent_id = texts.add(*row.parent_id);
    e.name = texts.add(row.name);
    e.type = texts.add(row.kind);
    // Most names are their own lower case: no second copy, nor a string made to find that out.
    e.sort_name = base::is_lower_case(row.name) ? e.name : texts.add(base::to_lower(row.name));
    e.folder = row.kind == "folder";
    e.group = group;
    e.tie = tie;
  }

  std::string_view id(std::size_t i) const { return texts.view(entries[i].id); }

  // Folders first, then by lower-cased name; names equal so far come as the listing statement
  // orders them (NOCASE, then byte order, then row), so the order never depends on the plan.
  bool before(std::size_t ia, std::size_t ib) const {
    const Entry& a = entries[ia];
    const Entry& b = entries[ib];
    if (a.folder != b.folder) return a.folder;
    if (const int c = texts.view(a.type).compare(texts.view(b.type))) return c < 0;
    if (const int c = texts.view(a.sort_name).compare(texts.view(b.sort_name))) return c < 0;
    const std::string_view an = texts.view(a.name), bn = texts.view(b.name);
    if (const int c = sqlite::compare_nocase(an, bn)) return c < 0;
    if (const int c = an.compare(bn)) return c < 0;
    return a.tie < b.tie;
  }
};

// Entry ids found by open addressing; a hash map's node per entry costs more than the lookups.
class IdIndex {
 public:
  explicit IdIndex(const Flat& flat) : flat_(flat) {
    std::size_t capacity = 16;
    while (capacity < flat.entries.size() * 2) capacity <<= 1;
    slots_.assign(capacity, kNone);
    mask_ = capacity - 1;
    for (std::size_t i = 0; i < flat.entries.size(); ++i) {
      std::size_t& slot = slot_of(flat.id(i));
      if (slot == kNone) slot = i;  // the first of equal ids wins
    }
  }

  // The entry with `id`, or kNone.
  std::size_t find(std::string_view id) { return slot_of(id); }

 private:
  std::size_t& slot_of(std::string_view id) {
    std::size_t h = std::hash<std::string_view>{}(id)&mask_;
    while (slots_[h] != kNone && flat_.id(slots_[h]) != id) h = (h + 1) & mask_;
    return slots_[h];
  }

  const Flat& flat_;
  std::vector<std::size_t> slots_;
  std::size_t mask_ = 0;
};

// Who is whose child: each entry joins the children of the entry of its group named by its
// parent id; entries without parent id form the root level of their group.
struct Layout {
  std::vector<std::vector<std::size_t>> roots;  // per group
  // Each entry's children, as one list of ranges: children[child_start[p] .. child_start[p + 1]].
  std::vector<std::size_t> child_start;
  std::vector<std::size_t> children;

  Layout(const Flat& flat, std::size_t groups) : roots(groups) {
    const std::size_t n = flat.entries.size();
    std::vector<std::size_t> parent(n, kNone);
    child_start.assign(n + 1, 0);
    {
      IdIndex index(flat);
      for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = flat.entries[i];
        if (!e.has_parent) {
          roots[e.group].push_back(i);
          continue;
        }
        const std::size_t p = index.find(flat.texts.view(e.parent_id));
        // A parent that is not among the group's rows: never reached.
        if (p == kNone || flat.entries[p].group != e.group) continue;
        parent[i] = p;
        ++child_start[p + 1];
      }
    }
    for (std::size_t i = 0; i < n; ++i) child_start[i + 1] += child_start[i];
    children.resize(child_start[n]);
    std::vector<std::size_t> fill(child_start.begin(), child_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      if (parent[i] != kNone) children[fill[parent[i]]++] = i;
  }
};

using Children = std::span<const std::size_t>;

// Walks group `g` depth-first in sibling order: `enter(entry, children)` before an entry's
// children, `leave(entry, children)` after them. Each entry is reached at most once, because it
// has one parent. A file is given no children; a folder at the depth limit is given none.
template <class Enter, class Leave>
void walk(const Flat& flat, Layout& layout, std::size_t g, Enter enter, Leave leave) {
  auto by_order = [&flat](std::size_t a, std::size_t b) { return flat.before(a, b); };
  struct Frame {
    std::size_t entry;
    std::size_t depth;
    bool done;
  };
  std::vector<Frame> stack;
  std::vector<std::size_t>& roots = layout.roots[g];
  std::sort(roots.begin(), roots.end(), by_order);
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 1, false});
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (!flat.entries[f.entry].folder) {
      enter(f.entry, Children());
      leave(f.entry, Children());
      continue;
    }
    const auto first =
        layout.children.begin() + static_cast<std::ptrdiff_t>(layout.child_start[f.entry]);
    auto last =
        layout.children.begin() + static_cast<std::ptrdiff_t>(layout.child_start[f.entry + 1]);
    if (f.depth >= kMaxTreeDepth) last = first;
    const Children children(std::to_address(first), static_cast<std::size_t>(last - first));
    if (f.done) {
      leave(f.entry, children);
      continue;
    }
    std::sort(first, last, by_order);
    enter(f.entry, children);
    stack.push_back({f.entry, f.depth, true});
    for (auto c = std::make_reverse_iterator(last); c != std::make_reverse_iterator(first); ++c)
      stack.push_back({*c, f.depth + 1, false});
  }
}

// The root level of each group, as nodes: `nodes` holds each entry's node, children unset.
std::vector<std::vector<ResourceNode>> assemble_forests(const Flat& flat,
                                                        std::vector<ResourceNode> nodes,
                                                        std::size_t groups) {
  Layout layout(flat, groups);
  std::vector<std::vector<ResourceNode>> out(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    walk(
        flat, layout, g, [](std::size_t, Children) {},
        [&](std::size_t e, Children children) {
          if (!flat.entries[e].folder) return;
          std::vector<ResourceNode> list;
          list.reserve(children.size());
          for (std::size_t c : children) list.push_back(std::move(nodes[c]));
          nodes[e].children = std::move(list);
        });
    out[g].reserve(layout.roots[g].size());
    for (std::size_t r : layout.roots[g]) out[g].push_back(std::move(nodes[r]));
  }
  return out;
}

// The text of the "children" member of an encoded node whose children are set and empty.
constexpr std::string_view kEmptyChildren = ",\"children\":[]";

// Each entry's encoded node in two parts around its children (a file's tail is empty), in one
// buffer.
struct EncodedNodes {
  std::string text;
  std::vector<Span> heads, tails;

  void reserve(std::size_t rows) {
    heads.reserve(rows);
    tails.reserve(rows);
  }
  void clear() noexcept {
    text.clear();
    heads.clear();
    tails.clear();
  }

  // Encodes the node of `row` as the JSON writer writes it, a folder's with children set and
  // empty, cut at its "children" member.
  void add(const ResourceRowView& row) {
    const std::size_t start = text.size();
    const std::size_t cut = encode_resource_row_node(row, row.kind == "folder", text);
    if (cut == std::string::npos) {
      heads.push_back({start, text.size() - start});
      tails.push_back({text.size(), 0});
      return;
    }
    heads.push_back({start, cut - start});
    const std::size_t tail = cut + kEmptyChildren.size();
    tails.push_back({tail, text.size() - tail});
  }
};

// How many rows `where` (with `bound` as its ?1, ?2 ...) holds: the buffers for them are sized
// once.
std::size_t count_rows(sqlite::Connection& conn, std::string_view where,
                       std::span<const std::string> bound) {
  sqlite::Statement stmt = conn.prepare("SELECT COUNT(*) FROM resources r WHERE " +
                                        std::string(where));
  sqlite::ResetGuard reset(stmt);
  stmt.bind_all_texts(bound);
  stmt.step();
  return static_cast<std::size_t>(stmt.get<std::int64_t>(0));
}

// Reads the live rows of `where` (in table order: the assembly orders every level itself) into
// `flat`, each with its root's group, and hands each row, read in place, to `keep`.
template <class Root, class Keep>
void read_rows(sqlite::Connection& conn, std::string_view where, std::span<const std::string> bound,
               std::size_t expected, const std::vector<Root>& roots, Flat& flat, Keep keep) {
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t g = 0; g < roots.size(); ++g) group_of.emplace(roots[g].id, g);
  std::string sql = "SELECT ";
  sql += kNodeColumns;
  sql += ", r.rowid FROM resources r";
  sql += kNodeJoins;
  sql += " WHERE ";
  sql += where;
  flat.entries.reserve(expected);
  sqlite::Statement stmt = conn.prepare(sql);
  sqlite::ResetGuard reset(stmt);
  stmt.bind_all_texts(bound);
  // Rows come in runs of one root: its group is looked up when the root changes.
  std::string last_root;
  std::size_t last_group = kNone;
  while (stmt.step()) {
    const ResourceRowView row = read_resource_row_view(stmt);
    if (last_group == kNone || row.workspace_id != last_root) {
      const auto g = group_of.find(std::string(row.workspace_id));
      if (g == group_of.end()) continue;  // the row of no listed root
      last_root = row.workspace_id;
      last_group = g->second;
    }
    flat.add(row, last_group, stmt.get<std::int64_t>(23));
    keep(row);
  }
}

// The trees of `roots`, from the live rows of `where` (with `bound` as its ?1, ?2 ...).
template <class Root>
void load_forests(sqlite::Connection& conn, std::string_view where, std::vector<Root>& roots,
                  std::span<const std::string> bound = {}) {
  Flat flat;
  std::vector<ResourceNode> nodes;
  read_rows(conn, where, bound, count_rows(conn, where, bound), roots, flat,
            [&nodes](const ResourceRowView& row) {
              nodes.push_back(resource_row_to_node(to_resource_row(row)));
            });
  auto forests = assemble_forests(flat, std::move(nodes), roots.size());
  for (std::size_t g = 0; g < roots.size(); ++g) roots[g].children = std::move(forests[g]);
}

// The JSON array of `roots` with their trees from the live rows of `where`, written from the flat
// entries and each node's encoded parts into one buffer sized once: the bytes of encoding the
// roots with their assembled trees.
// The working buffers of encode_forests, kept on the thread between listings: tens of megabytes
// of fresh memory per listing cost more in page faults than the listing's own work. Buffers that
// outgrew kKeptBytes are let go after use.
struct ListingBuffers {
  static constexpr std::size_t kKeptBytes = std::size_t{96} << 20;
  Flat flat;
  EncodedNodes encoded;

  ListingBuffers() = default;
  ListingBuffers(const ListingBuffers&) = delete;
  ListingBuffers& operator=(const ListingBuffers&) = delete;

  static ListingBuffers& of_thread() {
    thread_local ListingBuffers buffers;
    return buffers;
  }

  // Clears everything for the next listing, letting buffers that grew too large go.
  void done() noexcept {
    const std::size_t bytes = flat.texts.capacity() + flat.entries.capacity() * sizeof(Entry) +
                              encoded.text.capacity() +
                              2 * encoded.heads.capacity() * sizeof(Span);
    if (bytes > kKeptBytes) {
      flat = Flat();
      encoded = EncodedNodes();
      return;
    }
    flat.texts.clear();
    flat.entries.clear();
    encoded.clear();
  }
};

template <class Root>
std::string encode_forests(sqlite::Connection& conn, std::string_view where,
                           const std::vector<Root>& roots) {
  ListingBuffers& buffers = ListingBuffers::of_thread();
  struct Release {
    ListingBuffers& b;
    ~Release() { b.done(); }
  } release{buffers};
  Flat& flat = buffers.flat;
  EncodedNodes& encoded = buffers.encoded;
  const std::size_t rows = count_rows(conn, where, {});
  encoded.reserve(rows);
  read_rows(conn, where, {}, rows, roots, flat,
            [&encoded](const ResourceRowView& row) { encoded.add(row); });
  Layout layout(flat, roots.size());
  // Each root's record ends in its (empty) children array; the trees go inside it.
  std::vector<std::string> heads;
  std::size_t size = 2 + encoded.text.size();
  for (const Root& root : roots) {
    std::string& head = heads.emplace_back(json::to_text(root));
    head.resize(head.size() - 2);  // "]}"
    size += head.size() + 3;
  }
  size += flat.entries.size() * (kEmptyChildren.size() + 1);
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t g = 0; g < roots.size(); ++g) {
    if (g > 0) out += ',';
    out += heads[g];
    bool comma = false;
    const std::string_view text = encoded.text;
    walk(
        flat, layout, g,
        [&](std::size_t e, Children) {
          if (comma) out += ',';
          const Span head = encoded.heads[e];
          out += text.substr(head.offset, head.size);
          if (flat.entries[e].folder) out += kEmptyChildren.substr(0, kEmptyChildren.size() - 1);
          comma = false;
        },
        [&](std::size_t e, Children) {
          if (flat.entries[e].folder) out += ']';
          const Span tail = encoded.tails[e];
          out += text.substr(tail.offset, tail.size);
          comma = true;
        });
    out += "]}";
  }
  out += ']';
  return out;
}

WorkspaceRecord read_workspace_row(sqlite::Statement& s) {
  WorkspaceRecord w;
  w.id = s.get<std::string>(0);
  w.name = s.get<std::string>(1);
  w.type = s.get<std::string>(2);
  w.icon = s.get<std::optional<std::string>>(3).value_or("");
  w.description = s.get<std::optional<std::string>>(4);
  if (w.description && w.description->empty()) w.description.reset();
  w.locked = s.get<std::int64_t>(5) != 0;
  return w;
}

constexpr std::string_view kWorkspaceColumns =
    "SELECT id, name, type, icon, description, locked FROM workspaces";

std::vector<WorkspaceRecord> read_workspaces(sqlite::Connection& conn) {
  return conn.query_map(std::string(kWorkspaceColumns) + " ORDER BY created_at ASC, id ASC",
                        read_workspace_row);
}

constexpr std::string_view kLiveRows = "r.deleted_at IS NULL";

}  // namespace

std::vector<ResourceNode> assemble_resource_trees(std::vector<ResourceRow> rows) {
  Flat flat;
  flat.entries.reserve(rows.size());
  std::vector<ResourceNode> nodes;
  nodes.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    flat.add(rows[i], 0, static_cast<std::int64_t>(i));
    nodes.push_back(resource_row_to_node(std::move(rows[i])));
  }
  return std::move(assemble_forests(flat, std::move(nodes), 1).front());
}

std::vector<WorkspaceRecord> load_workspace_trees(sqlite::Connection& conn) {
  return catch_sqlite([&] {
    std::vector<WorkspaceRecord> out = read_workspaces(conn);
    if (!out.empty()) load_forests(conn, kLiveRows, out);
    return out;
  });
}

std::optional<WorkspaceRecord> load_workspace_tree(sqlite::Connection& conn,
                                                  std::string_view workspace_id) {
  return catch_sqlite([&]() -> std::optional<WorkspaceRecord> {
    std::optional<WorkspaceRecord> found =
        conn.prepare_cached(std::string(kWorkspaceColumns) + " WHERE id = ?1")
            .query_optional(read_workspace_row, workspace_id);
    if (!found) return std::nullopt;
    std::vector<WorkspaceRecord> roots{std::move(*found)};
    const std::string bound[] = {std::string(workspace_id)};
    // The statistics of a profile with one big workspace tell the planner a workspace holds every
    // row, and it scans the table; the workspace's own rows are wanted, through its index.
    load_forests(conn, "likelihood(r.workspace_id = ?1, 0.001) AND r.deleted_at IS NULL", roots,
                 bound);
    return std::move(roots.front());
  });
}

json::Encoded list_workspace_trees_json(sqlite::Connection& conn) {
  return catch_sqlite([&] {
    const std::vector<WorkspaceRecord> roots = read_workspaces(conn);
    if (roots.empty()) return json::Encoded{"[]"};
    return json::Encoded{encode_forests(conn, kLiveRows, roots)};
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
