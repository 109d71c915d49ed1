/*
 * Turns a part name into a stored part, prints that part's XML by line range, and edits it by
 * XPath. Reading and editing both begin with resolve_part, which tries the names that depend on
 * the document kind before it tries the stored name. raw_set works in phases: it selects the
 * nodes, parses the value or fragment, checks every selected node, and only then calls
 * package.edit and changes the tree. Its own errors are all thrown before that call, and a new
 * check belongs there too.
 */
#include "raw.h"

#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "docparse/xml.h"
#include "paths.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

std::string without_slash(std::string_view name) {
  return std::string(name.starts_with('/') ? name.substr(1) : name);
}

// The target of the main part's relationship `id`, when it is a part.
std::optional<std::string> target_of(Package& package, std::string_view id) {
  // An external target lies outside the package and an internal one may name a part that is not
  // there; both are passed over, so the caller gets none instead of a name it cannot read.
  for (const PartRelationship& r : package.relationships(package.main_part()))
    if (r.id == id && !r.external && package.has_part(r.target)) return r.target;
  return std::nullopt;
}

// A list's children named `local`: sheets of a workbook, slide ids of a presentation.
std::vector<pugi::xml_node> listed(Package& package, std::string_view list, std::string_view local) {
  std::vector<pugi::xml_node> out;
  // Names are compared without their prefix, so the children match whichever prefix the part
  // binds. The nodes returned are handles into the package's tree, not copies.
  for (pugi::xml_node n :
       child_local(package.read(package.main_part()).document_element(), list).children())
    if (local_name(n.name()) == local) out.push_back(n);
  return out;
}

// Fixed names come first, then names that depend on the document kind, then the stored name. A
// slide or sheet that is found but whose relationship leads to no part answers none at once,
// without trying the stored name.
std::optional<std::string> named_part(Package& package, std::string_view name) {
  if (name == "/" || name == "/document") return package.main_part();
  if (name == "/styles") {
    std::vector<std::string> styles = package.related_parts("styles");
    if (!styles.empty()) return styles.front();
  }
  const auto steps = split_path(name);
  if (steps && steps->size() == 1) {
    const PathStep& s = steps->front();
    // Index 0 means that none was written: "/header" and "/header[1]" both give parts[0]. An index
    // past the end falls through to the stored name.
    const std::size_t index = s.index ? s.index : 1;
    if (package.kind() == DocKind::Word && (s.name == "header" || s.name == "footer")) {
      const std::vector<std::string> parts = package.related_parts(s.name);
      if (index <= parts.size()) return parts[index - 1];
    }
    if (package.kind() == DocKind::PowerPoint && s.name == "slide") {
      // Slides are numbered by their place in the presentation's list, not by file name:
      // "/slide[2]" is the second sldId, whatever part its r:id leads to.
      const std::vector<pugi::xml_node> ids = listed(package, "sldIdLst", "sldId");
      if (index <= ids.size()) return target_of(package, ids[index - 1].attribute("r:id").value());
    }
    if (package.kind() == DocKind::Excel && s.index == 0) {
      // Tested before the sheets, so a sheet that is itself called sharedStrings is reached only
      // when the workbook has no such part.
      if (s.name == "sharedStrings") {
        std::vector<std::string> strings = package.related_parts("sharedStrings");
        if (!strings.empty()) return strings.front();
      }
      for (pugi::xml_node sheet : listed(package, "sheets", "sheet"))
        if (sheet.attribute("name").value() == s.name)
          return target_of(package, sheet.attribute("r:id").value());
    }
  }
  // The stored name must end in .xml or .rels, which keeps images and other binary parts away from
  // the XML parser.
  const std::string stored = without_slash(name);
  if (package.has_part(stored) && (stored.ends_with(".xml") || stored.ends_with(".rels")))
    return stored;
  return std::nullopt;
}

// The nodes of an XML fragment, parsed apart (prefixes are taken as written).
pugi::xml_document fragment(std::string_view xml) {
  pugi::xml_document doc;
  // parse_fragment allows several top-level nodes, or bare text, where a document needs one root.
  // The default flags drop comments and whitespace-only text, so a fragment of nothing else parses
  // but ends in the "holds no node" error.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_fragment);
  if (!parsed) throw ToolError(fmt::format("--xml does not parse: {}", parsed.description()));
  if (!doc.first_child()) throw ToolError("--xml holds no node");
  return doc;
}

// Copies the fragment's nodes around or into `target` in their own order; the fragment itself is
// left intact, so one serves every selected node. With nodes a, b and an old child x, Prepend
// gives a, b, x, because `first` is fixed before the loop. InsertAfter moves `after` along to each
// new copy; without that, b would land before a. For Replace the caller removes `target`
// afterwards.
void insert_all(const pugi::xml_document& frag, pugi::xml_node target, RawAction action) {
  pugi::xml_node parent = target.parent();
  pugi::xml_node first = target.first_child();
  pugi::xml_node after = target;
  for (pugi::xml_node n = frag.first_child(); n; n = n.next_sibling()) {
    switch (action) {
      case RawAction::Append: target.append_copy(n); break;
      case RawAction::Prepend:
        first ? target.insert_copy_before(n, first) : target.append_copy(n);
        break;
      case RawAction::InsertBefore:
      case RawAction::Replace: parent.insert_copy_before(n, target); break;
      case RawAction::InsertAfter: after = parent.insert_copy_after(n, after); break;
      default: break;
    }
  }
}

}  // namespace

std::string resolve_part(Package& package, std::string_view name) {
  if (std::optional<std::string> part = named_part(package, name)) return *part;
  throw ToolError(fmt::format("no part {}", name));
}

RawText raw_xml(Package& package, std::string_view name, std::optional<std::size_t> start,
                std::optional<std::size_t> end) {
  RawText out;
  out.part = resolve_part(package, name);
  // Line numbers refer to this re-indented text without the XML declaration, not to the bytes as
  // stored.
  std::ostringstream text;
  package.read(out.part).save(text, "  ", pugi::format_indent | pugi::format_no_declaration);
  const std::string all = text.str();
  // Views into `all`, each keeping its newline, so joined lines give the text back unchanged. A
  // last line without a newline still counts.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t nl = all.find('\n', at);
    const std::size_t stop = nl == std::string::npos ? all.size() : nl + 1;
    lines.push_back(std::string_view(all).substr(at, stop - at));
    at = stop;
  }
  out.lines = lines.size();
  // An end past the last line is clipped: of 10 lines, 8 to 20 gives 8 to 10. A start of 0 or 11,
  // or a range such as 5 to 3, throws.
  const std::size_t first = start.value_or(1), last = end.value_or(lines.size());
  if (first == 0 || first > last || first > lines.size())
    throw ToolError(fmt::format("lines {} to {} are outside the part's {} lines", first, last,
                                lines.size()));
  for (std::size_t i = first; i <= last && i <= lines.size(); ++i) out.xml += lines[i - 1];
  return out;
}

std::optional<RawAction> raw_action_named(std::string_view name) {
  static constexpr std::pair<std::string_view, RawAction> kActions[] = {
      {"append", RawAction::Append},         {"prepend", RawAction::Prepend},
      {"insertbefore", RawAction::InsertBefore}, {"insertafter", RawAction::InsertAfter},
      {"replace", RawAction::Replace},       {"remove", RawAction::Remove},
      {"setattr", RawAction::SetAttr}};
  for (const auto& [text, action] : kActions)
    if (text == name) return action;
  return std::nullopt;
}

RawChange raw_set(Package& package, std::string_view name, std::string_view xpath, RawAction action,
                  std::string_view xml) {
  const std::string part = resolve_part(package, name);
  pugi::xml_node root = package.read(part).document_element();
  pugi::xpath_node_set found;
  try {
    // Selection starts at the document node above the root, so a relative path has to begin with
    // the root element's name.
    found = pugi::xml_node(root.parent()).select_nodes(std::string(xpath).c_str());
  } catch (const pugi::xpath_exception& e) {
    throw ToolError(fmt::format("bad XPath {}: {}", xpath, e.what()));
  }
  if (found.empty()) throw ToolError(fmt::format("XPath {} selects nothing in {}", xpath, part));
  pugi::xml_document frag;
  std::string attr_name, attr_value;
  if (action == RawAction::SetAttr) {
    // Only the first "=" splits, so the value may hold more of them: a="b=c" sets a to b=c. An
    // empty value is accepted, an empty name is not.
    const std::size_t eq = xml.find('=');
    if (eq == 0 || eq == std::string_view::npos)
      throw ToolError("setattr takes --xml name=value");
    attr_name = std::string(xml.substr(0, eq));
    attr_value = std::string(xml.substr(eq + 1));
    if (attr_value.size() >= 2 && attr_value.front() == '"' && attr_value.back() == '"')
      attr_value = attr_value.substr(1, attr_value.size() - 2);
  } else if (action != RawAction::Remove) {
    frag = fragment(xml);
  }
  // Every selected node is checked before the first change, so a refusal changes nothing.
  for (const pugi::xpath_node& n : found) {
    // An attribute has no children or siblings, so nothing can be inserted in it or beside it.
    if (n.attribute() && action != RawAction::Remove && action != RawAction::SetAttr)
      throw ToolError(fmt::format("XPath {} selects an attribute: only remove and setattr take one",
                                  xpath));
    const pugi::xml_node node = n.attribute() ? n.parent() : n.node();
    // Removing or replacing the root, or giving it siblings, could leave the part without exactly
    // one root element.
    if (!n.attribute() && node == root && action != RawAction::Append &&
        action != RawAction::Prepend && action != RawAction::SetAttr)
      throw ToolError(fmt::format("the part's root element can only take children or attributes"));
    if (!n.attribute() && node.type() != pugi::node_element &&
        (action == RawAction::Append || action == RawAction::Prepend || action == RawAction::SetAttr))
      throw ToolError(fmt::format("XPath {} selects a node that is not an element", xpath));
  }
  // A node inside another one removed or replaced would be gone before its turn.
  if (action == RawAction::Remove || action == RawAction::Replace) {
    std::set<pugi::xml_node_struct*> chosen;
    for (const pugi::xpath_node& n : found)
      if (!n.attribute()) chosen.insert(n.node().internal_object());
    // The walk starts at the parent, since each node is itself in `chosen`. For an attribute it
    // starts at the owning element, whose removal would take the attribute along.
    for (const pugi::xpath_node& n : found) {
      pugi::xml_node up = n.attribute() ? n.parent() : n.node().parent();
      for (; up; up = up.parent())
        if (chosen.count(up.internal_object()))
          throw ToolError(fmt::format("XPath {} selects nodes inside each other", xpath));
    }
  }
  package.edit(part);
  // These handles were selected before package.edit, so the loop depends on that call leaving the
  // parsed tree in place.
  for (const pugi::xpath_node& n : found) {
    if (n.attribute()) {
      if (action == RawAction::Remove)
        n.parent().remove_attribute(n.attribute());
      else
        n.attribute().set_value(attr_value.c_str());
      continue;
    }
    pugi::xml_node node = n.node();
    switch (action) {
      case RawAction::Remove: node.parent().remove_child(node); break;
      case RawAction::SetAttr: set_attr(node, attr_name.c_str(), attr_value); break;
      case RawAction::Replace:
        // The old node marks the place for the copies, so it has to go last.
        insert_all(frag, node, action);
        node.parent().remove_child(node);
        break;
      default: insert_all(frag, node, action); break;
    }
  }
  // Counts the selected nodes, not the inserted ones: a fragment of two nodes put at three places
  // answers 3.
  return {part, found.size()};
}

}  // namespace tallow::ploverkit
