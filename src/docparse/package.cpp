/*
 * Finds parts of a zip package through its top-level relationships and reads the core properties
 * out of one of them. Names are compared without their prefix, so a document may bind its own
 * prefixes. read_core_properties asks package_part for the part's name, looks that name up in the
 * archive and parses it; a failure on the way ends in the fallback name or an empty map rather
 * than in an exception.
 */
#include "docparse/package.h"

#include <cstring>

#include "docparse/xml.h"

namespace tallow::docparse {

std::string_view node_local_name(const pugi::xml_node& node) noexcept {
  return xml::local_name(node.name());
}

pugi::xml_node child_local(const pugi::xml_node& node, std::string_view local) noexcept {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && node_local_name(child) == local) return child;
  }
  return {};
}

const char* attribute_local(const pugi::xml_node& node, std::string_view local) noexcept {
  for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
    if (xml::local_name(attr.name()) == local) return attr.value();
  }
  return nullptr;
}

std::string node_text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Direct children alone count, so text inside nested elements is left out.
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out.append(child.value());
    }
  }
  return out;
}

std::string package_part(const zip::ZipArchive& archive, std::string_view type_suffix,
                         std::string_view fallback) {
  try {
    const zip::ZipEntry* rels = archive.find("_rels/.rels");
    if (rels == nullptr) return std::string(fallback);
    const pugi::xml_document doc = xml::parse_dom(archive.read(*rels));
    const pugi::xml_node root = doc.document_element();
    for (pugi::xml_node rel = root.first_child(); rel; rel = rel.next_sibling()) {
      if (node_local_name(rel) != "Relationship") continue;
      const std::string_view type = rel.attribute("Type").value();
      // The last segment of the type decides: one that ends in "/core-properties" matches
      // "core-properties". A type without a slash never matches.
      const std::size_t slash = type.find_last_of('/');
      if (slash == std::string_view::npos || type.substr(slash + 1) != type_suffix) continue;
      // Leading slashes are dropped because archive entries are named without them:
      // "/docProps/core.xml" becomes "docProps/core.xml". A target left empty is passed over and
      // the search goes on.
      std::string_view target = rel.attribute("Target").value();
      while (target.starts_with('/')) target.remove_prefix(1);
      if (!target.empty()) return std::string(target);
    }
  } catch (const std::exception&) {}
  return std::string(fallback);
}

std::map<std::string, std::string> read_core_properties(const zip::ZipArchive& archive) {
  std::map<std::string, std::string> values;
  try {
    const std::string name = package_part(archive, "core-properties", "docProps/core.xml");
    const zip::ZipEntry* entry = archive.find(name);
    if (entry == nullptr) return values;
    const pugi::xml_document doc = xml::parse_dom(archive.read(*entry));
    for (pugi::xml_node node = doc.document_element().first_child(); node;
         node = node.next_sibling()) {
      const std::string_view local = node_local_name(node);
      if (local != "title" && local != "creator" && local != "created" && local != "modified") {
        continue;
      }
      std::string text = node_text(node);
      // A repeated element overwrites the earlier value, while an empty one leaves it.
      if (!text.empty()) values[std::string(local)] = std::move(text);
    }
  } catch (const std::exception&) {
    values.clear();
  }
  return values;
}

}  // namespace tallow::docparse
