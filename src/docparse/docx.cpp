/*
 * Converts a zip package's bytes by opening the archive, parsing its main part into a tree and
 * handing the body's top-level paragraphs and tables, in order, to BodyWalk. The walk fills one
 * SectionBuilder and counts paragraphs; once it is finished, the plain text is joined from its
 * sections. The core properties then come from the same archive and supply metadata and the
 * preferred title. Zip and XML errors met while opening the package or reading the main part are
 * rethrown as Docx errors.
 */
#include "docparse/docx.h"

#include <cstdint>
#include <string_view>

#include "base/unicode.h"
#include "docparse/package.h"
#include "docparse/sections.h"
#include "docparse/text.h"
#include "docparse/xml.h"

namespace tallow::docparse {
namespace {

// Length of the title cut from the plain text when neither the core properties nor a level-one
// heading gives one.
constexpr std::size_t kTitleChars = 80;

DocParseError docx_error(std::string payload) {
  return DocParseError(DocParseErrorKind::Docx, std::move(payload));
}

// 1..6 for the paragraph styles Heading1..Heading6 and "heading 1".."heading 6" (ASCII case
// ignored), else 0.
std::uint8_t heading_level(const pugi::xml_node& paragraph) {
  // Without a style, or a `val` on it, the value stays null and the paragraph counts as body text.
  const pugi::xml_node style = child_local(child_local(paragraph, "pPr"), "pStyle");
  const char* value = style ? attribute_local(style, "val") : nullptr;
  if (value == nullptr) return 0;
  std::string id(value);
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The whole id has to match: "Heading2" is lowered to "heading2" and matches at digit '2',
  // giving '2' - '0' = 2, while "Heading10" matches nothing and gives 0.
  for (char digit = '1'; digit <= '6'; ++digit) {
    if (id == std::string("heading") + digit || id == std::string("heading ") + digit) {
      return static_cast<std::uint8_t>(digit - '0');
    }
  }
  return 0;
}

// A run's text pieces as they are, a tab as a tab, any break as a space; deleted text, field
// instructions, drawings and the like give nothing.
void append_run_text(const pugi::xml_node& run, std::string& text) {
  for (pugi::xml_node piece = run.first_child(); piece; piece = piece.next_sibling()) {
    if (piece.type() != pugi::node_element) continue;
    const std::string_view name = node_local_name(piece);
    if (name == "t") {
      text.append(node_text(piece));
    } else if (name == "tab") {
      text.push_back('\t');
    } else if (name == "br") {
      text.push_back(' ');
    }
  }
}

// Paragraph children that hold no run of the paragraph's current text: properties, tracked
// deletions and the old place of moved text. Alternative content is left out too, since its
// choices repeat one another.
bool holds_no_current_text(std::string_view name) {
  return name == "pPr" || name == "rPr" || name == "del" || name == "moveFrom" || name == "sdtPr" ||
         name == "sdtEndPr" || name == "AlternateContent";
}

// Every run of the paragraph in document order, also those inside hyperlinks, simple fields,
// smart tags, content controls and tracked insertions. Walked without recursion, so deep nesting
// cannot exhaust the stack.
void append_runs(const pugi::xml_node& paragraph, std::string& text) {
  pugi::xml_node node = paragraph.first_child();
  while (node) {
    // A run is read by append_run_text and not descended into, so its text is taken once and text
    // boxes nested in it stay out.
    bool descend = false;
    if (node.type() == pugi::node_element) {
      const std::string_view name = node_local_name(node);
      if (name == "r") {
        append_run_text(node, text);
      } else {
        descend = !holds_no_current_text(name);
      }
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != paragraph && !node.next_sibling()) node = node.parent();
    // Climbing back to the paragraph means nothing is left below it; without this stop the walk
    // would go on into the next paragraph. For a hyperlink holding run A, followed by run B: the
    // link is descended into, A is read, the climb reaches the link, B is read, and the next climb
    // ends here.
    if (node == paragraph) break;
    node = node.next_sibling();
  }
}

std::string paragraph_text(const pugi::xml_node& paragraph) {
  std::string text;
  append_runs(paragraph, text);
  return text;
}

// Gathers the body's content. Items must be handed in document order, because body text goes to
// whichever section is open at that moment; finish() comes after the last of them.
class BodyWalk {
 public:
  void paragraph(const pugi::xml_node& node) {
    // Empty paragraphs and headings count too.
    ++paragraphs_;
    std::string text = paragraph_text(node);
    // A heading's text is passed on as the trimmed title, not as body text; the paragraphs after
    // it fall into the section it opens.
    if (const std::uint8_t level = heading_level(node); level > 0) {
      sections_.open_heading(std::string(base::trim(text)), level);
    } else {
      body(text);
    }
  }

  // Cell paragraphs add their text to the current section; a table never opens one.
  void table(const pugi::xml_node& node) {
    // The name checks at each level pass over table, row and cell properties. A table of two rows
    // and two columns with one paragraph in each cell raises the count by 4.
    for (pugi::xml_node row = node.first_child(); row; row = row.next_sibling()) {
      if (node_local_name(row) != "tr") continue;
      for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (node_local_name(cell) != "tc") continue;
        for (pugi::xml_node item = cell.first_child(); item; item = item.next_sibling()) {
          if (node_local_name(item) != "p") continue;
          ++paragraphs_;
          body(paragraph_text(item));
        }
      }
    }
  }

  std::vector<DocumentSection> finish() { return sections_.finish(); }
  std::uint64_t paragraph_count() const { return paragraphs_; }

 private:
  void body(const std::string& text) {
    // An empty paragraph adds no separator. Paragraphs "a", "" and "b" append "a b ", so words of
    // neighbouring paragraphs never run together.
    if (text.empty()) return;
    sections_.append(text);
    sections_.append(" ");
  }

  SectionBuilder sections_;
  std::uint64_t paragraphs_ = 0;
};

// The budget is attached through the limits at opening, so the later reads of the main part and
// the core properties draw on the same one.
zip::ZipArchive open_package(std::string bytes, zip::ReadBudget* budget) {
  zip::ZipLimits limits;
  limits.budget = budget;
  try {
    return zip::ZipArchive::from_bytes(std::move(bytes), limits);
  } catch (const zip::ZipError& e) {
    throw docx_error(std::string("zip: ") + e.what());
  }
}

// The main part's name is asked of package_part instead of being fixed, since a package names it
// through its relationships. Errors carry that name so a failure can be tied to its part.
pugi::xml_document read_main_part(const zip::ZipArchive& archive) {
  const std::string name = package_part(archive, "officeDocument", "word/document.xml");
  const zip::ZipEntry* entry = archive.find(name);
  if (entry == nullptr) throw docx_error("missing part " + name);
  try {
    return xml::parse_dom(archive.read(*entry));
  } catch (const zip::ZipError& e) {
    throw docx_error(name + ": " + e.what());
  } catch (const xml::XmlError& e) {
    throw docx_error(name + ": " + e.what());
  }
}

}  // namespace

ParsedDocument parse_docx_bytes(std::string bytes, zip::ReadBudget* budget) {
  const zip::ZipArchive archive = open_package(std::move(bytes), budget);
  // Nodes are handles into this tree, so it has to outlive the walk below.
  const pugi::xml_document main = read_main_part(archive);
  const pugi::xml_node body = child_local(main.document_element(), "body");

  BodyWalk walk;
  // A null body has no children, so such a document ends with a paragraph count of 0 instead of an
  // error.
  for (pugi::xml_node item = body.first_child(); item; item = item.next_sibling()) {
    if (item.type() != pugi::node_element) continue;
    const std::string_view name = node_local_name(item);
    if (name == "p") {
      walk.paragraph(item);
    } else if (name == "tbl") {
      walk.table(item);
    }
  }

  ParsedDocument doc;
  doc.mime = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  doc.kind = DocumentKind::Docx;
  // Sections must be finished first: the plain text and the heading title are both derived from
  // them.
  doc.sections = walk.finish();
  doc.plain_text = join_section_texts(doc.sections);
  doc.metadata["paragraph_count"] = std::to_string(walk.paragraph_count());
  std::map<std::string, std::string> core = read_core_properties(archive);
  // Pairs of core property and metadata key; a property the package lacks leaves its key out.
  static constexpr std::pair<const char*, const char*> kCoreKeys[] = {{"title", "docx_title"},
                                                                      {"creator", "author"},
                                                                      {"created", "created"},
                                                                      {"modified", "modified"}};
  for (const auto& [property, key] : kCoreKeys) {
    if (auto it = core.find(property); it != core.end()) doc.metadata[key] = it->second;
  }
  // Title by preference: the core property, the first level-one heading, then the start of the
  // plain text. With none of these it stays absent.
  if (auto it = core.find("title"); it != core.end()) doc.title = it->second;
  if (!doc.title) doc.title = first_level_one_title(doc.sections);
  if (!doc.title && !doc.plain_text.empty()) doc.title = first_chars(doc.plain_text, kTitleChars);
  return doc;
}

ParsedDocument parse_docx(const std::filesystem::path& path, zip::ReadBudget* budget) {
  return parse_docx_bytes(read_whole_file(path), budget);
}

}  // namespace tallow::docparse
