/*
 * Walks the XML of a Word package, sets a dirty flag on the fields it finds and counts them by
 * kind. The entry point picks the parts and hands them one at a time to a single Marker, which
 * gathers nodes first and changes them afterwards, while its counts build up in one shared report.
 * The settings part is handled last, and is created and linked to the main part if the package has
 * none.
 */
#include "fields.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "docparse/xml.h"
#include "paths.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The settings that follow updateFields in the schema's sequence.
constexpr std::string_view kAfterUpdateFields[] = {
    "hdrShapeDefaults", "footnotePr", "endnotePr", "compat", "docVars", "rsids", "mathPr",
    "attachedSchema", "themeFontLang", "clrSchemeMapping", "doNotIncludeSubdocsInStats",
    "doNotAutoCompressPictures", "forceUpgrade", "captions", "readModeInkLockDown",
    "smartTagType", "schemaLibrary", "shapeDefaults", "doNotEmbedSmartTags", "decimalSymbol",
    "listSeparator"};

// The field's kind: the first word of its instruction, upper-cased.
std::string kind_of_instruction(std::string_view instr) {
  while (!instr.empty() && (instr.front() == ' ' || instr.front() == '\t')) instr.remove_prefix(1);
  // Stops at a blank or a backslash, so " page \* MERGEFORMAT" gives "PAGE" and "TOC\o" gives
  // "TOC". Just ASCII letters change case, whatever the locale.
  std::string kind;
  for (char c : instr) {
    if (c == ' ' || c == '\t' || c == '\\') break;
    kind += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  // An instruction with no first word is still counted, under "?".
  return kind.empty() ? "?" : kind;
}

class Marker {
 public:
  explicit Marker(FieldReport& report) : report_(report) {}

  void part(Package& package, const std::string& name) {
    pugi::xml_node root = package.read(name).document_element();
    // A field left open at the end of one part must not take in instruction text from the next.
    pending_ = {};
    std::vector<pugi::xml_node> begins;
    collect(root, begins);
    // A part without fields returns before edit(), so it is not touched.
    if (begins.empty() && simple_.empty()) return;
    package.edit(name);
    // The nodes were gathered from the tree read() gave, so that tree must still be the live one
    // after edit().
    for (pugi::xml_node n : begins) set_prefixed_attr(n, "dirty", "true");
    for (pugi::xml_node n : simple_) set_prefixed_attr(n, "dirty", "true");
    simple_.clear();
  }

 private:
  // Walks depth first in document order, which lets pending_ act as a stack even when a field's
  // begin, text and end lie in different runs or paragraphs.
  void collect(pugi::xml_node node, std::vector<pugi::xml_node>& begins) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const std::string_view n = local_name(c.name());
      if (n == "fldSimple") {
        count(kind_of_instruction(prefixed_attr(c, "instr").value()));
        simple_.push_back(c);
      } else if (n == "fldChar") {
        const std::string_view type = prefixed_attr(c, "fldCharType").value();
        if (type == "begin") {
          begins.push_back(c);
          pending_.push_back({});
        } else if (type == "separate" || type == "end") {
          // The instruction is complete at "separate", or at "end" for a field with no result. The
          // counted flag keeps a field that has both from being counted twice.
          if (!pending_.empty() && !pending_.back().counted) {
            count(kind_of_instruction(pending_.back().instr));
            pending_.back().counted = true;
          }
          if (type == "end" && !pending_.empty()) pending_.pop_back();
        }
      } else if (n == "instrText") {
        // An instruction may be split over several runs, "PA" then "GE", so the pieces are joined.
        // Text after a nested field's end goes to the outer field again.
        if (!pending_.empty()) pending_.back().instr += c.text().get();
      }
      collect(c, begins);
    }
  }

  void count(const std::string& kind) {
    ++report_.fields;
    ++report_.kinds[kind];
  }

  struct Open {
    std::string instr;
    bool counted = false;
  };
  FieldReport& report_;
  std::vector<Open> pending_;  // nested fields, innermost last
  std::vector<pugi::xml_node> simple_;
};

std::string settings_part(Package& package) {
  for (const PartRelationship& r : package.relationships(package.main_part()))
    if (!r.external && r.type == std::string(kRelBase) + "settings" && package.has_part(r.target))
      return r.target;
  const std::string name = "word/settings.xml";
  package.put(name,
              fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<w:settings xmlns:w=\"{}\"/>",
                          kWordNs),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml");
  package.add_relationship(package.main_part(), std::string(kRelBase) + "settings", name);
  return name;
}

void set_update_on_open(Package& package) {
  const std::string name = settings_part(package);
  pugi::xml_node settings = package.edit(name).document_element();
  pugi::xml_node update = child_local(settings, "updateFields");
  if (!update) {
    // The new element goes before the first child that the schema places later: with zoom, compat,
    // rsids it lands before compat. With no such child it is appended.
    pugi::xml_node before;
    for (pugi::xml_node c : settings.children()) {
      const std::string_view n = local_name(c.name());
      if (std::find(std::begin(kAfterUpdateFields), std::end(kAfterUpdateFields), n) !=
          std::end(kAfterUpdateFields)) {
        before = c;
        break;
      }
    }
    const std::string tag = qualified_like(settings, "updateFields");
    update = before ? settings.insert_child_before(tag.c_str(), before)
                    : settings.append_child(tag.c_str());
  }
  // Also overwrites an existing element that held another value.
  set_prefixed_attr(update, "val", "true");
}

}  // namespace

FieldReport mark_fields_for_update(Package& package) {
  if (package.kind() != DocKind::Word)
    throw ToolError("refresh updates the fields of a Word document");
  FieldReport report;
  Marker marker(report);
  for (const std::string& name : package.stored_part_names()) {
    // "word/" is five characters, so a further slash from index 5 on means a subfolder, as in
    // word/theme/theme1.xml, and the part is skipped.
    if (!name.starts_with("word/") || !name.ends_with(".xml") ||
        name.find('/', 5) != std::string::npos)
      continue;
    const std::string_view file = std::string_view(name).substr(5);
    if (name == package.main_part() || file.starts_with("header") || file.starts_with("footer") ||
        file == "footnotes.xml" || file == "endnotes.xml")
      marker.part(package, name);
  }
  // Runs even when no field was found.
  set_update_on_open(package);
  return report;
}

}  // namespace tallow::ploverkit
