#pragma once
// Reading the parts of an Office Open XML package: relationship targets and core properties.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "zip/zip_reader.h"

namespace tallow::docparse {

// The local name of an element or attribute ("w:p" gives "p").
std::string_view node_local_name(const pugi::xml_node& node) noexcept;
// The first child element with that local name (any prefix), or an empty node.
pugi::xml_node child_local(const pugi::xml_node& node, std::string_view local) noexcept;
// The value of the first attribute with that local name, or nullptr.
const char* attribute_local(const pugi::xml_node& node, std::string_view local) noexcept;
// The text and CDATA children of the element, concatenated.
std::string node_text(const pugi::xml_node& node);

// The part that the package relationship of that type (compared by its last path segment, such
// as "officeDocument" or "core-properties") names, or `fallback` when the package relationships
// cannot be read or name none. Never throws.
std::string package_part(const zip::ZipArchive& archive, std::string_view type_suffix,
                         std::string_view fallback);

// title, creator, created and modified of the core properties part, when present as non-empty
// texts, as stored. Empty when the part is missing or cannot be read. Never throws.
std::map<std::string, std::string> read_core_properties(const zip::ZipArchive& archive);

}  // namespace tallow::docparse
