/*
 * Parses the tool's element paths into steps and turns nodes back into paths, with small helpers
 * to find, set and move what the paths name. Names are compared without their prefix, so a path
 * works whichever prefix a document uses. split_path() and path_below() are counterparts: both
 * number steps from 1 among element siblings of the same local name.
 */
#include "paths.h"

#include <charconv>

#include "docparse/xml.h"
#include "package.h"

namespace tallow::ploverkit {

std::optional<std::vector<PathStep>> split_path(std::string_view path) {
  // "/" alone gives an empty list, which callers take as the document itself. One trailing slash
  // is accepted, while "//" is refused as an empty step.
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<PathStep> steps;
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty()) return std::nullopt;
    PathStep step;
    const std::size_t open = seg.find('[');
    if (open != std::string_view::npos && seg.ends_with(']')) {
      const std::string_view digits = seg.substr(open + 1, seg.size() - open - 2);
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), step.index);
      // The digits must fill the brackets, so "p[2x]" and "p[]" fail. An explicit 0 fails too,
      // which leaves 0 free to mean that no index was written.
      if (ec != std::errc() || end != digits.data() + digits.size() || step.index == 0)
        return std::nullopt;
      seg = seg.substr(0, open);
    }
    step.name = std::string(seg);
    steps.push_back(std::move(step));
  }
  return steps;
}

pugi::xml_node nth_child(pugi::xml_node parent, std::string_view local, std::size_t index) {
  std::size_t seen = 0;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || docparse::xml::local_name(c.name()) != local) continue;
    if (++seen == index) return c;
  }
  return {};
}

pugi::xml_attribute prefixed_attr(pugi::xml_node node, std::string_view local) {
  const std::string name = qualified_like(node, local);
  if (pugi::xml_attribute a = node.attribute(name.c_str())) return a;
  return node.attribute(std::string(local).c_str());
}

void set_attr(pugi::xml_node node, const char* name, std::string_view value) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) a = node.append_attribute(name);
  a.set_value(std::string(value).c_str());
}

void set_prefixed_attr(pugi::xml_node node, std::string_view local, std::string_view value) {
  // An attribute that exists without a prefix is updated as it stands, so no second, prefixed one
  // appears beside it.
  pugi::xml_attribute a = prefixed_attr(node, local);
  if (!a) a = node.append_attribute(qualified_like(node, local).c_str());
  a.set_value(std::string(value).c_str());
}

bool is_within(pugi::xml_node node, pugi::xml_node ancestor) {
  for (; node; node = node.parent())
    if (node == ancestor) return true;
  return false;
}

void swap_nodes(pugi::xml_node a, pugi::xml_node b) {
  // For neighbours, a's next sibling is b itself and cannot serve as the marker used below, so one
  // move does the exchange.
  if (a.next_sibling() == b) {
    b.parent().insert_move_before(b, a);
    return;
  }
  pugi::xml_node a_parent = a.parent();
  // Saved before a moves, because it marks the place b has to take.
  pugi::xml_node a_next = a.next_sibling();
  b.parent().insert_move_before(a, b);
  if (a_next)
    a_parent.insert_move_before(b, a_next);
  else
    a_parent.append_move(b);
}

std::string path_below(pugi::xml_node root, std::string_view root_path, pugi::xml_node node) {
  // Collected from the node upwards and joined in reverse. When node is root, the result is
  // root_path unchanged.
  std::vector<std::string> steps;
  for (; node && node != root; node = node.parent()) {
    const std::string_view local = docparse::xml::local_name(node.name());
    std::size_t index = 1;
    for (pugi::xml_node s = node.previous_sibling(); s; s = s.previous_sibling())
      index += s.type() == pugi::node_element && docparse::xml::local_name(s.name()) == local;
    steps.push_back(std::string(local) + "[" + std::to_string(index) + "]");
  }
  std::string out(root_path);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) out += "/" + *it;
  return out;
}

}  // namespace tallow::ploverkit
