#pragma once
// The tool's element paths: "/" and steps "name[N]" (N from 1), as "/body/tbl[1]/tr[2]/tc[1]/p[3]".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace tallow::ploverkit {

struct PathStep {
  std::string name;
  std::size_t index = 0;  // from 1; 0 when the step has no "[N]"
};

// The steps of `path`; none when it does not start with "/" or a step is malformed.
std::optional<std::vector<PathStep>> split_path(std::string_view path);

// The `index`-th child element (from 1) whose local name is `local`, or an empty node.
pugi::xml_node nth_child(pugi::xml_node parent, std::string_view local, std::size_t index);

// Sets attribute `name` of `node` in place, or appends it.
void set_attr(pugi::xml_node node, const char* name, std::string_view value);

// Sets attribute `local` of `node` under the node's own prefix ("w:val" on a w: element).
void set_prefixed_attr(pugi::xml_node node, std::string_view local, std::string_view value);
// The attribute `local` under the node's prefix (or unprefixed), or an empty attribute.
pugi::xml_attribute prefixed_attr(pugi::xml_node node, std::string_view local);

// Whether `node` is `ancestor` or lies inside it.
bool is_within(pugi::xml_node node, pugi::xml_node ancestor);

// Exchanges the places of two elements, neither inside the other (possibly under different
// parents).
void swap_nodes(pugi::xml_node a, pugi::xml_node b);

// The path of `node` below `root` (whose path is `root_path`): a step "name[N]" per level, N
// counting the siblings of the same local name.
std::string path_below(pugi::xml_node root, std::string_view root_path, pugi::xml_node node);

}  // namespace tallow::ploverkit
