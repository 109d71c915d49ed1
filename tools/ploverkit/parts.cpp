#include "parts.h"

#include <fmt/format.h>

#include "docparse/xml.h"
#include "paths.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The prefix the part's root declares for `ns` ("w"), declaring `fallback` when none does.
std::string prefix_for(pugi::xml_node root, std::string_view ns, std::string_view fallback) {
  for (pugi::xml_attribute a : root.attributes()) {
    const std::string_view name = a.name();
    if (name.starts_with("xmlns:") && a.value() == ns) return std::string(name.substr(6));
  }
  root.append_attribute(fmt::format("xmlns:{}", fallback).c_str()) = std::string(ns).c_str();
  return std::string(fallback);
}

}  // namespace

std::string add_part(Package& package, std::string_view parent, std::string_view type) {
  if (type != "header" && type != "footer") {
    if (type == "chart") throw ToolError("add-part --type chart is not supported yet");
    throw ToolError(fmt::format("add-part takes --type header, footer or chart, not {}", type));
  }
  if (package.kind() != DocKind::Word)
    throw ToolError(fmt::format("a {} is added to a Word document", type));
  if (!parent.empty() && parent != "/" && parent != "/body")
    throw ToolError(fmt::format("a {} belongs to the document's section: its parent is /body, not {}",
                                type, parent));
  pugi::xml_node root = package.read(package.main_part()).document_element();
  pugi::xml_node body = child_local(root, "body");
  if (!body) throw ToolError("the document has no body");
  pugi::xml_node sect;
  for (pugi::xml_node c : body.children())
    if (local_name(c.name()) == "sectPr") sect = c;
  const std::string reference = std::string(type) + "Reference";
  if (sect) {
    for (pugi::xml_node c : sect.children())
      if (local_name(c.name()) == reference &&
          std::string_view(prefixed_attr(c, "type").value()) == "default")
        throw ToolError(fmt::format("the section already has a {}", type));
  }

  const std::string tag = type == "header" ? "hdr" : "ftr";
  std::size_t n = 1;
  while (package.has_part(fmt::format("word/{}{}.xml", type, n))) ++n;
  const std::string name = fmt::format("word/{}{}.xml", type, n);
  package.put(name,
              fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<w:{0} xmlns:w=\"{1}\" xmlns:r=\"{2}\"><w:p/></w:{0}>",
                          tag, kWordNs, kRelNs),
              fmt::format("application/vnd.openxmlformats-officedocument.wordprocessingml.{}+xml", type));
  const std::string id = package.add_relationship(
      package.main_part(), fmt::format("{}/{}", kRelNs, type), name);

  package.edit(package.main_part());
  const std::string w = prefix_for(root, kWordNs, "w");
  const std::string r = prefix_for(root, kRelNs, "r");
  if (!sect) sect = body.append_child(fmt::format("{}:sectPr", w).c_str());
  // References open the section's properties, ahead of its page settings.
  pugi::xml_node ref = sect.prepend_child(fmt::format("{}:{}", w, reference).c_str());
  ref.append_attribute(fmt::format("{}:type", w).c_str()) = "default";
  ref.append_attribute(fmt::format("{}:id", r).c_str()) = id.c_str();
  return fmt::format("/{}[{}]", type, package.related_parts(type).size());
}

}  // namespace tallow::ploverkit
