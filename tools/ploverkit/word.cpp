// The Word editor: paragraphs of the main body and of its table cells, nested tables included.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/markup_escape.h"
#include "base/unicode.h"
#include "docparse/xml.h"
#include "editor.h"
#include "paths.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

// WordprocessingML fixes the order of the children of rPr, and a strict reader may refuse a file
// that breaks it. apply_format passes this list to ensure_child when it adds a colour or a size to
// properties that may already hold others: color belongs before sz, sz before szCs, and all three
// before u.
const std::vector<std::string_view> kRunPropsOrder = {
    "ins", "del", "moveFrom", "moveTo", "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps",
    "smallCaps", "strike", "dstrike", "outline", "shadow", "emboss", "imprint", "noProof",
    "snapToGrid", "vanish", "webHidden", "color", "spacing", "w", "kern", "position", "sz", "szCs",
    "highlight", "u", "effect", "bdr", "shd", "fitText", "vertAlign", "rtl", "cs", "em", "lang",
    "eastAsianLayout", "specVanish", "oMath", "rPrChange"};
// The same for pPr. Here rPr, the formatting of the paragraph mark, comes near the end, before
// sectPr and pPrChange. Inside p or r the property element itself comes first, which is what
// kFirst is for.
const std::vector<std::string_view> kParaPropsOrder = {
    "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr",
    "suppressLineNumbers", "pBdr", "shd", "tabs", "suppressAutoHyphens", "kinsoku", "wordWrap",
    "overflowPunct", "topLinePunct", "autoSpaceDE", "autoSpaceDN", "bidi", "adjustRightInd",
    "snapToGrid", "spacing", "ind", "contextualSpacing", "mirrorIndents", "suppressOverlap", "jc",
    "textDirection", "textAlignment", "textboxTightWrap", "outlineLvl", "divId", "cnfStyle", "rPr",
    "sectPr", "pPrChange"};
const std::vector<std::string_view> kFirst = {"pPr", "rPr"};

// Subtrees whose text is not the paragraph's: deletions, field codes, properties, text boxes.
bool skipped(std::string_view local) {
  // gather_text and gather_runs both stop at these names, so a tracked deletion is left out of the
  // text and its runs out of reach of formatting, while an insertion (ins) is entered like an
  // ordinary wrapper. Skipping pPr matters for tabs as well: a tab stop defined there is itself an
  // element named tab and would otherwise read as a tab character.
  return local == "del" || local == "moveFrom" || local == "instrText" || local == "delText" ||
         local == "pPr" || local == "rPr" || local == "txbxContent" || local == "delInstrText";
}

// Walks depth first in document order. An element that is neither skipped nor text counts as a
// wrapper and is entered, so the function works alike from a paragraph, a single run or the
// content of a control.
void gather_text(pugi::xml_node node, std::string& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view n = local_name(c.name());
    if (skipped(n)) continue;
    if (n == "t") {
      out.append(c.text().get());
    } else if (n == "tab") {
      out.push_back('\t');
    } else if (n == "br" || n == "cr") {
      out.push_back('\n');
    } else {
      gather_text(c, out);
    }
  }
}

// The runs of a paragraph that carry its text, in order.
void gather_runs(pugi::xml_node node, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view n = local_name(c.name());
    if (skipped(n)) continue;
    // A run is taken whole and not entered, and a nested p ends the descent because its runs
    // belong to that paragraph. Other wrappers, such as hyperlink, ins or an inline sdt, are
    // entered, so the runs found need not be direct children of the paragraph.
    if (n == "r")
      out.push_back(c);
    else if (n != "p")
      gather_runs(c, out);
  }
}

// The text as run content: w:t pieces, with w:tab for a tab and w:br for a line feed (a carriage
// return before it dropped).
void append_run_content(pugi::xml_node r, std::string_view text) {
  std::string piece;
  // Pending characters go out as one t before a tab or break is written, so the elements keep the
  // order of the text; the call after the loop writes what follows the last one. xml:space keeps
  // blanks at the ends of a piece, which a reader may otherwise trim.
  const auto flush = [&] {
    if (piece.empty()) return;
    pugi::xml_node t = r.append_child(qualified_like(r, "t").c_str());
    t.append_attribute("xml:space") = "preserve";
    t.text().set(piece.c_str());
    piece.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A lone carriage return falls through to the piece as an ordinary character. For "a", return,
    // line feed, "b" the return is passed over, the line feed writes t "a" and then br, and "b"
    // goes out at the end.
    if (c == '\t' || c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') continue;
      flush();
      r.append_child(qualified_like(r, c == '\t' ? "tab" : "br").c_str());
    } else {
      piece.push_back(c);
    }
  }
  flush();
}

std::string paragraph_text(pugi::xml_node p) {
  std::string out;
  gather_text(p, out);
  return out;
}

// Whether an on/off run property is on: present, and its value not "0", "false" or "off".
bool property_on(pugi::xml_node rpr, std::string_view local) {
  // An element without a val gives an empty string, which is none of the off values, so a bare b
  // counts as on. The value "none" switches off u alone, whose val names a kind of line and not a
  // truth value.
  pugi::xml_node n = child_local(rpr, local);
  if (!n) return false;
  const std::string_view v = prefixed_attr(n, "val").value();
  return v != "0" && v != "false" && v != "off" && (local != "u" || v != "none");
}

// An absent colour and "auto" both become the empty string, so callers have one value to test for.
std::string run_color(pugi::xml_node rpr) {
  const std::string_view v = prefixed_attr(child_local(rpr, "color"), "val").value();
  return v == "auto" ? std::string() : std::string(v);
}

// Text made only of underscores and blanks, as a form's fill-in line is.
bool blank_line_text(std::string_view text) {
  if (text.empty()) return false;
  // Steps through the UTF-8 bytes: the ideographic space takes three and the no-break space two,
  // so i lands on the start of the next character. Blanks without an underscore pass as well,
  // which is why paragraph_object also asks for underlining before it calls a run a blank to fill
  // in.
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '_' || text[i] == ' ' || text[i] == '\t') {
      ++i;
    } else if (text.substr(i).starts_with("\u3000")) {  // ideographic space
      i += 3;
    } else if (text.substr(i).starts_with("\u00a0")) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The kind of a content control by the type element of its properties.
std::string_view control_type(pugi::xml_node sdt_pr) {
  // The first type element found decides; siblings such as tag or alias are passed over. A control
  // without a type element counts as rich text.
  for (pugi::xml_node c : sdt_pr.children()) {
    const std::string_view n = local_name(c.name());
    if (n == "text") return "text";
    if (n == "richText") return "rich_text";
    if (n == "checkbox") return "checkbox";
    if (n == "dropDownList" || n == "comboBox") return "dropdown";
    if (n == "date") return "date";
    if (n == "picture") return "picture";
    if (n == "group") return "group";
  }
  return "rich_text";
}

// A content control's tag: its key, and what a form made for filling says after it. Word keeps no
// required flag and no length limit on a content control, so such a form writes them into the
// tag after the key, as "key;required;maxlength=20". A tag with anything else after a ";" is a
// key as it stands.
struct ControlTag {
  std::string key;
  bool required = false;
  std::optional<std::int64_t> max_length;
};

// Reads the settings after the first semicolon one by one and gives up the split at the first it
// does not know. "name;required;maxlength=20" gives the key "name", required, and a limit of 20.
// "name;", "name;draft" and "name;required;draft" come back whole as the key, with no settings,
// even though the last one starts with a valid setting.
ControlTag read_control_tag(std::string_view tag) {
  ControlTag out;
  const std::size_t first = tag.find(';');
  out.key = std::string(tag.substr(0, first));
  if (first == std::string_view::npos) return out;
  for (std::string_view rest = tag.substr(first + 1); ;) {
    const std::size_t end = rest.find(';');
    const std::string setting = base::to_lower(base::trim(rest.substr(0, end)));
    std::int64_t n = 0;
    // Without an equals sign find gives npos, and npos + 1 wraps to 0, so the substring stays in
    // range and is the whole setting. The number parsed from it counts only after the "maxlength="
    // test below, which also turns away zero, a negative number, an overflow and trailing
    // characters.
    const std::string_view length = std::string_view(setting).substr(setting.find('=') + 1);
    const auto [stop, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    if (setting == "required") {
      out.required = true;
    } else if (setting.starts_with("maxlength=") && ec == std::errc() &&
               stop == length.data() + length.size() && n > 0) {
      out.max_length = n;
    } else {
      return ControlTag{std::string(tag), false, std::nullopt};
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return out;
}

// Reads and changes the main document of a package it borrows, so the package must outlive it.
// Methods that change something look up their target on the read view first and ask for the edit
// view after that, so a path that leads nowhere does not mark the part as edited. Adding,
// removing, moving and swapping elements make the lists in children_ stale and clear them. Methods
// that report style names or headings call load_heading_styles before they walk the tree.
class WordEditor : public Editor {
 public:
  explicit WordEditor(Package& package) : package_(package) {}

  std::vector<Hit> query(Selector selector, std::string_view find) override {
    if (selector != Selector::Paragraph)
      throw ToolError("a Word document has no cells to query: use paragraph");
    std::vector<Hit> hits;
    // The search text is lowered once, ahead of the walk. The paths of the hits carry an index at
    // each step below the body, as find_target requires, so a hit's path can go straight into a
    // set.
    const std::string lowered = base::to_lower(find);
    walk(body(Access::Read), "/body", [&](pugi::xml_node p, const std::string& path) {
      std::string text = paragraph_text(p);
      if (contains_folded(text, lowered)) hits.push_back({path, std::move(text), std::nullopt});
    });
    return hits;
  }

  void write_html(std::string& out, ElementPaths paths) override {
    // Styles have to be loaded first, or headings would come out as plain paragraphs. The path
    // choice is kept in a member because write_container calls itself for cells; setting it on
    // each call keeps an earlier choice from carrying over.
    load_heading_styles();
    paths_ = paths;
    write_container(body(Access::Read), out, "/body");
  }


  void write_text(std::string& out, const PageSet& pages) override {
    refuse_pages(pages);
    text_of_container(body(Access::Read), out);
  }

  json::Value annotated(const PageSet& pages) override {
    refuse_pages(pages);
    load_heading_styles();
    json::Array paragraphs, tables, controls;
    // np counts the body's own paragraphs. A control inside one gets that paragraph's index; a
    // control between blocks or in a table gets the index of the next body paragraph. With two
    // paragraphs, then a table, controls in the table carry 2. The count goes up after the
    // controls are collected, or the index would be one too high.
    std::size_t np = 0, nt = 0;
    for (pugi::xml_node c : body(Access::Read).children()) {
      const std::string_view n = local_name(c.name());
      if (n == "p") {
        paragraphs.push_back(paragraph_object(c, np, fmt::format("/body/p[{}]", np + 1)));
        collect_controls(c, controls, json::Value(static_cast<std::int64_t>(np)), nullptr);
        ++np;
      } else if (n == "tbl") {
        tables.push_back(table_object(c, nt, controls, np));
        ++nt;
      } else if (n == "sdt") {
        collect_controls(c, controls, json::Value(static_cast<std::int64_t>(np)), nullptr);
      }
    }
    // The hash covers the same plain text that write_text gives, so a change of formatting alone
    // leaves it as it was.
    std::string text;
    text_of_container(body(Access::Read), text);
    json::Object content;
    content.set("paragraphs", std::move(paragraphs));
    content.set("tables", std::move(tables));
    content.set("sdts", std::move(controls));
    content.set("content_hash", base::sha256_hex(text));
    return json::Value(std::move(content));
  }

  json::Value get(std::string_view path, int depth) override {
    load_heading_styles();
    const auto steps = split_path(path);
    const auto nothing = [&] { return ToolError(fmt::format("no element at {}", path)); };
    if (!steps) throw nothing();
    // A path without steps stands for the body. In the steps below the root an index of 0 is read
    // as 1, and the path in the answer has the index written out.
    if (steps->empty()) return describe(body(Access::Read), "/body", depth);
    const PathStep& first = (*steps)[0];
    pugi::xml_node node;
    std::string at;
    if (first.name == "body" && first.index <= 1) {
      node = body(Access::Read);
      at = "/body";
    } else if (first.name == "header" || first.name == "footer") {
      node = header_footer(first.name, first.index ? first.index : 1);
      at = fmt::format("/{}[{}]", first.name, first.index ? first.index : 1);
    }
    if (!node) throw nothing();
    for (std::size_t i = 1; i < steps->size(); ++i) {
      const PathStep& s = (*steps)[i];
      node = nth_child(node, s.name, s.index ? s.index : 1);
      if (!node) throw nothing();
      at += fmt::format("/{}[{}]", s.name, s.index ? s.index : 1);
    }
    return describe(node, at, depth);
  }

  std::string set(std::string_view path, const json::Value& props) override {
    // The properties are parsed before the target is looked up, so a bad property fails before
    // find_target marks a part as edited.
    const SetProps parsed = parse_set_props(props, Target::Paragraph);
    pugi::xml_node node = find_target(path);
    const std::optional<std::string> text = paragraph_text_of(parsed);
    if (local_name(node.name()) == "tc") return set_cell(node, path, text, parsed.format);
    // The text goes in before the format. replace_text throws the old runs away, so a colour or
    // size put on them first would go with them. Without a text the runs stay and just the format
    // changes.
    if (text) replace_text(node, *text);
    apply_format(node, parsed.format);
    return std::string(path);
  }

  // New paragraphs and tables go last in the body or in a table cell, runs last in their
  // paragraph (before a closing section's properties).
  std::string add(std::string_view parent, std::string_view type,
                  const json::Value& props) override {
    if (!props.is_object() && !props.is_null()) throw ToolError("props must be an object");
    const json::Value no_props = json::Object();
    // Null properties count as none: an empty object stands in, so run_props and the fill methods
    // have one case to handle.
    const json::ObjectRef p = (props.is_object() ? props : no_props).as_object();
    pugi::xml_node container = element_or_body(parent);
    const std::string_view kind = local_name(container.name());
    std::string path;
    if (type == "paragraph" || type == "table") {
      if (kind != "body" && kind != "tc")
        throw ToolError(
            fmt::format("a {} is added to /body or a table cell, not {}", type, parent));
      // Called for its effect, which is to mark the main part as edited. The container was found
      // on the read view and is written to below, so this relies on both views giving the same
      // tree.
      body(Access::Edit);
      // The body's own sectPr describes the last section and has to stay its last child, so a new
      // block goes in front of it. For a cell the node is null and the block is appended.
      pugi::xml_node end = kind == "body" ? child_local(container, "sectPr") : pugi::xml_node();
      const std::string local = type == "paragraph" ? "p" : "tbl";
      pugi::xml_node made =
          end ? container.insert_child_before(qualified_like(container, local).c_str(), end)
              : container.append_child(qualified_like(container, local).c_str());
      // The new element is already in the tree when its properties are read, so a bad property has
      // to take it out again. Otherwise a refused add would leave an empty paragraph or table
      // behind.
      try {
        if (type == "paragraph")
          fill_paragraph(made, p);
        else
          fill_table(made, p);
      } catch (const ToolError&) {
        container.remove_child(made);
        throw;
      }
      path = path_below(body(Access::Read), "/body", made);
    } else if (type == "run") {
      if (kind != "p")
        throw ToolError(fmt::format("a run is added to a paragraph, not {}", parent));
      // Parsed before the run is made, so a bad property needs no clean-up here.
      const RunProps run = run_props(p);
      body(Access::Edit);
      pugi::xml_node r = container.append_child(qualified_like(container, "r").c_str());
      write_run(r, run);
      // The new run is the last child, so its index is the number of direct r children. Runs
      // inside a hyperlink are not counted, since they are not children of the paragraph itself.
      std::size_t n = 0;
      for (pugi::xml_node c : container.children()) n += local_name(c.name()) == "r";
      path = fmt::format("{}/r[{}]", parent, n);
    } else {
      throw ToolError(
          fmt::format("add {} is not supported for a Word document: paragraph, run "
                      "or table",
                      type));
    }
    children_.clear();  // the lists of the containers no longer hold
    return path;
  }

  // Paragraphs as "add paragraph" (style, alignment) and their runs as "add run" (text, bold,
  // italic, underline, colour, size, font); tables as "add table" with their grid, then the runs
  // of each cell's paragraphs. Numbered as they come out of a replay on a new document.
  json::Value dump(std::string_view path) override {
    load_heading_styles();
    pugi::xml_node root = body(Access::Read);
    std::vector<pugi::xml_node> blocks;
    if (path == "/" || path == "/body") {
      for (pugi::xml_node c : root.children()) blocks.push_back(c);
    } else {
      const auto steps = split_path(path);
      pugi::xml_node node;
      // By path, just a paragraph or table directly in the body can be dumped. A row, a cell or a
      // paragraph in a cell ends in the error below.
      if (steps && steps->size() == 2 && (*steps)[0].name == "body" && (*steps)[0].index <= 1 &&
          ((*steps)[1].name == "p" || (*steps)[1].name == "tbl"))
        node = nth_child(root, (*steps)[1].name, (*steps)[1].index ? (*steps)[1].index : 1);
      if (!node) throw ToolError(fmt::format("no element at {}", path));
      blocks.push_back(node);
    }
    Dump d;
    // Two paths run side by side: one for the block's place in the replayed document, counted
    // here, and one for its place in this document. Dumping "/body/p[7]" alone gives commands for
    // "/body/p[1]", while a drawing skipped in it is reported under its own path, "/body/p[7]".
    std::size_t np = 0, nt = 0, nsdt = 0;
    for (pugi::xml_node c : blocks) {
      const std::string_view n = local_name(c.name());
      const std::string from = path_below(root, "/body", c);
      if (n == "p") {
        dump_paragraph(d, c, "/body", fmt::format("/body/p[{}]", ++np), from);
      } else if (n == "tbl") {
        dump_table(d, c, "/body", fmt::format("/body/tbl[{}]", ++nt), from);
      } else if (n == "sdt") {
        d.skip(fmt::format("/body/sdt[{}]", ++nsdt), "a content control has no batch add");
      }
    }
    // Headers and footers belong to no single block, so they are listed as skipped when the whole
    // body is dumped and not for one block.
    if (path == "/" || path == "/body")
      for (const char* which : {"header", "footer"})
        for (std::size_t i = 1; i <= package_.related_parts(which).size(); ++i)
          d.skip(fmt::format("/{}[{}]", which, i), "headers and footers are added by add-part");
    json::Object out;
    out.set("commands", std::move(d.commands));
    out.set("skipped", std::move(d.skipped));
    return json::Value(std::move(out));
  }

 private:
  enum class Access { Read, Edit };

  // Throws when there is no body, so callers use the result unchecked. pugixml hands out nodes
  // that can be changed even from a const document, so the compiler does not stop a write on the
  // read view: a method that changes the tree has to ask for Edit itself, or the package is not
  // told of the change.
  pugi::xml_node body(Access access) {
    const pugi::xml_document& doc = access == Access::Edit ? package_.edit(package_.main_part())
                                                           : package_.read(package_.main_part());
    pugi::xml_node root = doc.document_element();
    pugi::xml_node b = child_local(root, "body");
    if (!b) throw ToolError("the document has no body");
    return b;
  }

  // Calls fn for paragraphs in document order, with paths counted per container and element name.
  // Numbers start again in each cell, so the second paragraph of a table's first cell is
  // "/body/tbl[1]/tr[1]/tc[1]/p[2]" whatever precedes the table. Nested tables are reached through
  // the recursion. An sdt is neither entered nor counted.
  template <typename Fn>
  void walk(pugi::xml_node container, const std::string& prefix, Fn&& fn) {
    std::size_t np = 0, nt = 0;
    for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const std::string_view n = local_name(c.name());
      if (n == "p") {
        fn(c, fmt::format("{}/p[{}]", prefix, ++np));
      } else if (n == "tbl") {
        const std::string tbl = fmt::format("{}/tbl[{}]", prefix, ++nt);
        std::size_t nr = 0;
        for (pugi::xml_node tr = c.first_child(); tr; tr = tr.next_sibling()) {
          if (local_name(tr.name()) != "tr") continue;
          const std::string row = fmt::format("{}/tr[{}]", tbl, ++nr);
          std::size_t nc = 0;
          for (pugi::xml_node tc = tr.first_child(); tc; tc = tc.next_sibling()) {
            if (local_name(tc.name()) != "tc") continue;
            walk(tc, fmt::format("{}/tc[{}]", row, ++nc), fn);
          }
        }
      }
    }
  }

  // The formats of a run that an add takes and a dump writes.
  struct RunProps {
    std::string text;
    bool bold = false, italic = false, underline = false;
    std::string color;           // "RRGGBB", or "" for automatic
    std::optional<double> size;  // points
    std::string font;
  };

  static bool flag_of(const json::Value& v, std::string_view key) {
    // Takes a JSON boolean or the words true, false, 1 and 0 in either case; an empty string means
    // off. A JSON number is refused, even 1.
    if (v.is_bool()) return v.as_bool();
    if (v.is_string()) {
      const std::string t = base::ascii_lower(v.as_string());
      if (t == "true" || t == "1") return true;
      if (t == "false" || t == "0" || t.empty()) return false;
    }
    throw ToolError(fmt::format("invalid {}: true or false", key));
  }

  static std::string text_prop(const json::Value& v, std::string_view key) {
    const std::optional<std::string> t = text_of(v);
    if (!t) throw ToolError(fmt::format("invalid {}: a text", key));
    return *t;
  }

  // Only reads and checks; write_run does the writing. An unknown key is refused and not ignored,
  // so a misspelt name is reported. color and fontColor fill one field, as do size and fontSize,
  // so the later of two wins, except that an empty colour is passed over and leaves an earlier one
  // standing.
  static RunProps run_props(const json::ObjectRef& props) {
    RunProps run;
    for (const auto& [key, v] : props) {
      if (key == "text") {
        run.text = text_prop(v, "text");
      } else if (key == "bold") {
        run.bold = flag_of(v, "bold");
      } else if (key == "italic") {
        run.italic = flag_of(v, "italic");
      } else if (key == "underline") {
        run.underline = flag_of(v, "underline");
      } else if (key == "color" || key == "fontColor") {
        const std::string t = text_prop(v, key.as_string());
        if (t.empty()) continue;
        const std::optional<std::string> rgb = parse_color(t);
        if (!rgb) throw ToolError(fmt::format("invalid {}: {}", key.as_string(), t));
        run.color = *rgb;
      } else if (key == "size" || key == "fontSize") {
        const std::optional<double> size = number_of(v);
        // The range tests alone would let a NaN through, since both comparisons are false for it,
        // and it would then reach lround in write_run.
        if (!size || !std::isfinite(*size) || *size < 1 || *size > 1638)
          throw ToolError(fmt::format("invalid {}: a size in points", key.as_string()));
        run.size = *size;
      } else if (key == "font") {
        run.font = text_prop(v, "font");
      } else {
        throw ToolError(fmt::format("unknown property {} for a run", key.as_string()));
      }
    }
    return run;
  }

  static void write_run(pugi::xml_node r, const RunProps& run) {
    // A run without formats gets no rPr at all. Where there is one, it is made before the text
    // because it has to be the first child of r. The lines below append one element after another,
    // so their order must follow kRunPropsOrder: rFonts, b, i, color, sz, szCs, u.
    if (run.bold || run.italic || run.underline || !run.color.empty() || run.size ||
        !run.font.empty()) {
      pugi::xml_node rpr = r.append_child(qualified_like(r, "rPr").c_str());
      const auto on = [&](std::string_view local) {
        return rpr.append_child(qualified_like(rpr, local).c_str());
      };
      if (!run.font.empty()) {
        pugi::xml_node fonts = on("rFonts");
        // Word picks the font by class of character, so the name is set for each of the four. With
        // ascii alone, Chinese or Arabic text in the run would stay in another font.
        for (const char* a : {"ascii", "hAnsi", "eastAsia", "cs"})
          set_prefixed_attr(fonts, a, run.font);
      }
      if (run.bold) on("b");
      if (run.italic) on("i");
      if (!run.color.empty()) set_prefixed_attr(on("color"), "val", run.color);
      if (run.size) {
        // Sizes are stored in half points: 10.5 points becomes 21. szCs carries the size for
        // complex scripts.
        const std::string half = std::to_string(std::lround(*run.size * 2));
        set_prefixed_attr(on("sz"), "val", half);
        set_prefixed_attr(on("szCs"), "val", half);
      }
      if (run.underline) set_prefixed_attr(on("u"), "val", "single");
    }
    append_run_content(r, run.text);
  }

  // A paragraph's style id, alignment and, given a text, one plain run of it.
  void fill_paragraph(pugi::xml_node p, const json::ObjectRef& props) {
    std::string style, text;
    std::optional<Align> align;
    for (const auto& [key, v] : props) {
      if (key == "style") {
        style = text_prop(v, "style");
      } else if (key == "alignment") {
        const std::string t = base::ascii_lower(text_prop(v, "alignment"));
        static constexpr std::pair<std::string_view, Align> kAligns[] = {
            {"left", Align::Left},
            {"center", Align::Center},
            {"right", Align::Right},
            {"justify", Align::Justify}};
        for (const auto& [name, a] : kAligns)
          if (t == name) align = a;
        // An empty string counts as no alignment given, while an unknown word is refused.
        if (!align && !t.empty())
          throw ToolError(fmt::format("invalid alignment: {} (left, center, right or justify)", t));
      } else if (key == "text") {
        text = text_prop(v, "text");
      } else {
        throw ToolError(fmt::format("unknown property {} for a paragraph", key.as_string()));
      }
    }
    // Writing starts after the loop has read all properties. An empty style or text makes no
    // element, so a paragraph added without properties is a bare p.
    if (!style.empty())
      set_prefixed_attr(ensure_child(ensure_child(p, "pPr", kFirst), "pStyle", kParaPropsOrder),
                        "val", style);
    if (align) {
      Format f;
      f.alignment = align;
      apply_format(p, f);
    }
    if (!text.empty()) {
      RunProps run;
      run.text = text;
      write_run(p.append_child(qualified_like(p, "r").c_str()), run);
    }
  }

  // A grid of `rows` by `columns` cells, each holding an empty paragraph, with single borders
  // unless "borders" is "none".
  void fill_table(pugi::xml_node tbl, const json::ObjectRef& props) {
    constexpr std::size_t kMaxRows = 10000, kMaxColumns = 63;
    std::size_t rows = 1, columns = 1;
    bool borders = true;
    for (const auto& [key, v] : props) {
      // A NaN slips past the two range tests but not the last one, where it is unequal even to
      // itself, so the cast below gets a whole number in range. The bindings are captured through
      // initialisers because some compilers refuse to capture a structured binding directly.
      const auto count = [&key = key, &v = v](std::size_t most) {
        const std::optional<double> n = number_of(v);
        if (!n || *n < 1 || *n > static_cast<double>(most) || *n != std::floor(*n))
          throw ToolError(
              fmt::format("invalid {}: a whole number from 1 to {}", key.as_string(), most));
        return static_cast<std::size_t>(*n);
      };
      if (key == "rows") {
        rows = count(kMaxRows);
      } else if (key == "columns" || key == "cols") {
        columns = count(kMaxColumns);
      } else if (key == "borders") {
        const std::string t = base::ascii_lower(text_prop(v, "borders"));
        if (t != "single" && t != "none")
          throw ToolError(fmt::format("invalid borders: {} (single or none)", t));
        borders = t == "single";
      } else {
        throw ToolError(fmt::format("unknown property {} for a table", key.as_string()));
      }
    }
    const auto child = [](pugi::xml_node parent, std::string_view local) {
      return parent.append_child(qualified_like(parent, local).c_str());
    };
    // A table needs tblPr, then tblGrid, then its rows, and the helper appends, so the order of
    // these statements is the order in the file. The unit pct counts fiftieths of a percent, which
    // makes 5000 the full width.
    pugi::xml_node pr = child(tbl, "tblPr");
    pugi::xml_node width = child(pr, "tblW");
    set_prefixed_attr(width, "w", "5000");
    set_prefixed_attr(width, "type", "pct");
    if (borders) {
      pugi::xml_node list = child(pr, "tblBorders");
      for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
        pugi::xml_node b = child(list, side);
        set_prefixed_attr(b, "val", "single");
        // Border widths are in eighths of a point, so 4 draws a line of half a point.
        set_prefixed_attr(b, "sz", "4");
        set_prefixed_attr(b, "space", "0");
        set_prefixed_attr(b, "color", "auto");
      }
    }
    // Columns share a text width of 9026 twips (A4 with margins of an inch).
    const std::string col_width = std::to_string(9026 / columns);
    // The grid and the cells below state the same column width. Four columns get 9026 / 4 = 2256
    // twips each, and the two left over are dropped.
    pugi::xml_node grid = child(tbl, "tblGrid");
    for (std::size_t c = 0; c < columns; ++c)
      set_prefixed_attr(child(grid, "gridCol"), "w", col_width);
    for (std::size_t r = 0; r < rows; ++r) {
      pugi::xml_node tr = child(tbl, "tr");
      for (std::size_t c = 0; c < columns; ++c) {
        pugi::xml_node tc = child(tr, "tc");
        pugi::xml_node w = child(child(tc, "tcPr"), "tcW");
        set_prefixed_attr(w, "w", col_width);
        set_prefixed_attr(w, "type", "dxa");
        // Word expects a paragraph in a cell, so a new cell gets an empty one. dump_table counts
        // on it: it fills this paragraph and adds the later ones.
        child(tc, "p");
      }
    }
  }

  // The body ("/body"), or the element of the body at `path`.
  pugi::xml_node element_or_body(std::string_view path) {
    // element_at needs at least one step below the body, so the body itself is answered here.
    if (path == "/" || path == "/body") return body(Access::Read);
    return element_at(path);
  }

  // Gathers the two lists of a dump: the commands, in the order a replay has to run them, and what
  // the replay will not bring back, with the reason. The order matters because a later command
  // names paths that an earlier one creates: a paragraph is added before the runs that go into it.
  struct Dump {
    json::Array commands, skipped;
    void add(std::string_view parent, std::string_view type, json::Object props) {
      json::Object c;
      c.set("command", "add");
      c.set("parent", parent);
      c.set("type", type);
      c.set("props", std::move(props));
      commands.push_back(json::Value(std::move(c)));
    }
    void set(const std::string& path, json::Object props) {
      json::Object c;
      c.set("command", "set");
      c.set("path", path);
      c.set("props", std::move(props));
      commands.push_back(json::Value(std::move(c)));
    }
    void skip(const std::string& path, std::string reason) {
      json::Object s;
      s.set("path", path);
      s.set("reason", std::move(reason));
      skipped.push_back(json::Value(std::move(s)));
    }
  };

  // Turns the stored value into the words that fill_paragraph takes, so a dump can be replayed.
  // "start" and "end" are read as left and right, and "distribute" as justify. An unknown value
  // gives an empty string, and the callers then leave the alignment out.
  static std::string alignment_of(pugi::xml_node p) {
    const std::string_view jc =
        prefixed_attr(child_local(child_local(p, "pPr"), "jc"), "val").value();
    if (jc == "center") return "center";
    if (jc == "right" || jc == "end") return "right";
    if (jc == "both" || jc == "distribute") return "justify";
    if (jc == "left" || jc == "start") return "left";
    return {};
  }

  // Uses the keys that run_props takes. A format that is off or unset is left out, since a new run
  // starts without it. The size is turned back from half points, so an sz of 21 gives 10.5. The
  // font is the ascii one, or the eastAsia one where that is empty.
  static json::Object run_object(pugi::xml_node r) {
    std::string text;
    gather_text(r, text);
    pugi::xml_node rpr = child_local(r, "rPr");
    json::Object o;
    o.set("text", text);
    if (property_on(rpr, "b")) o.set("bold", true);
    if (property_on(rpr, "i")) o.set("italic", true);
    if (property_on(rpr, "u")) o.set("underline", true);
    if (const std::string color = run_color(rpr); !color.empty()) o.set("color", color);
    const std::string_view sz = prefixed_attr(child_local(rpr, "sz"), "val").value();
    if (!sz.empty()) o.set("size", std::atof(std::string(sz).c_str()) / 2);
    pugi::xml_node fonts = child_local(rpr, "rFonts");
    std::string font = prefixed_attr(fonts, "ascii").value();
    if (font.empty()) font = prefixed_attr(fonts, "eastAsia").value();
    if (!font.empty()) o.set("font", font);
    return o;
  }

  // The runs of `p` into the paragraph at `target` (which the replay has made); drawings and
  // embedded objects are listed as skipped under `from`.
  static void dump_runs(Dump& d, pugi::xml_node p, const std::string& target,
                        const std::string& from) {
    std::vector<pugi::xml_node> runs;
    gather_runs(p, runs);
    bool drawing = false;
    // A drawing does not keep its run from being added: the run comes back with the text it holds,
    // which may be none. However many drawings the paragraph has, they make one entry in the
    // skipped list.
    for (pugi::xml_node r : runs) {
      for (pugi::xml_node c : r.children()) {
        const std::string_view n = local_name(c.name());
        drawing = drawing || n == "drawing" || n == "pict" || n == "object";
      }
      d.add(target, "run", run_object(r));
    }
    if (drawing) d.skip(from, "pictures and drawings have no batch add");
  }

  static void dump_paragraph(Dump& d, pugi::xml_node p, const std::string& parent,
                             const std::string& target, const std::string& from) {
    json::Object props;
    const std::string style =
        prefixed_attr(child_local(child_local(p, "pPr"), "pStyle"), "val").value();
    if (!style.empty()) props.set("style", style);
    if (const std::string align = alignment_of(p); !align.empty()) props.set("alignment", align);
    d.add(parent, "paragraph", std::move(props));
    dump_runs(d, p, target, from);
  }

  // A table as its grid; each cell's first paragraph is the one the new cell holds, later ones
  // are added. Merged cells come back as separate cells.
  static void dump_table(Dump& d, pugi::xml_node tbl, const std::string& parent,
                         const std::string& target, const std::string& from) {
    // A first pass, because the add command needs the size before the cells are filled. columns is
    // the largest number of cells in a row, with spans not counted: one cell over three columns
    // above a row of three cells gives 3. Shorter rows come back with empty cells at their end.
    std::size_t rows = 0, columns = 0;
    bool merged = false;
    for (pugi::xml_node tr : tbl.children()) {
      if (local_name(tr.name()) != "tr") continue;
      ++rows;
      std::size_t cells = 0;
      for (pugi::xml_node tc : tr.children()) {
        if (local_name(tc.name()) != "tc") continue;
        ++cells;
        pugi::xml_node pr = child_local(tc, "tcPr");
        merged = merged || child_local(pr, "gridSpan") || child_local(pr, "vMerge");
      }
      columns = std::max(columns, cells);
    }
    if (rows == 0 || columns == 0) {
      d.skip(from, "a table without cells has no batch add");
      return;
    }
    json::Object props;
    props.set("rows", static_cast<std::int64_t>(rows));
    // 63 is the limit fill_table sets. The loop below stops at the same count, so no command names
    // a column that the new table lacks.
    props.set("columns", static_cast<std::int64_t>(std::min<std::size_t>(columns, 63)));
    pugi::xml_node tpr = child_local(tbl, "tblPr");
    // fill_table draws borders unless told not to, so "none" is written when the table has neither
    // borders of its own nor a style that could bring them.
    if (!child_local(tpr, "tblBorders") && !child_local(tpr, "tblStyle"))
      props.set("borders", "none");
    d.add(parent, "table", std::move(props));
    if (merged) d.skip(from, "merged cells are rebuilt as separate cells");
    std::size_t nr = 0;
    for (pugi::xml_node tr : tbl.children()) {
      if (local_name(tr.name()) != "tr") continue;
      ++nr;
      std::size_t nc = 0;
      for (pugi::xml_node tc : tr.children()) {
        if (local_name(tc.name()) != "tc" || nc == 63) continue;
        ++nc;
        const std::string cell = fmt::format("{}/tr[{}]/tc[{}]", target, nr, nc);
        const std::string cell_from = fmt::format("{}/tr[{}]/tc[{}]", from, nr, nc);
        std::size_t np = 0, nt = 0;
        for (pugi::xml_node c : tc.children()) {
          const std::string_view n = local_name(c.name());
          if (n == "p") {
            ++np;
            const std::string p_target = fmt::format("{}/p[{}]", cell, np);
            const std::string p_from = fmt::format("{}/p[{}]", cell_from, np);
            // The new cell already holds an empty paragraph, so the first one here is not added:
            // its alignment is set on the existing paragraph and its runs go into it. A cell with
            // two paragraphs therefore gives one "add paragraph", and that one becomes p[2].
            if (np == 1) {
              if (const std::string align = alignment_of(c); !align.empty()) {
                json::Object set_props;
                set_props.set("alignment", align);
                d.set(p_target, std::move(set_props));
              }
              if (prefixed_attr(child_local(child_local(c, "pPr"), "pStyle"), "val"))
                d.skip(p_from, "the style of a cell's first paragraph is not rebuilt");
              dump_runs(d, c, p_target, p_from);
            } else {
              dump_paragraph(d, c, cell, p_target, p_from);
            }
          } else if (n == "tbl") {
            dump_table(d, c, cell, fmt::format("{}/tbl[{}]", cell, ++nt),
                       fmt::format("{}/tbl[{}]", cell_from, nt));
          }
        }
      }
    }
  }

  static void refuse_pages(const PageSet& pages) {
    // A page selection is refused and not ignored, so a caller does not take the whole document
    // for the pages asked for.
    if (!pages.all())
      throw ToolError("a Word document keeps no pages: --page selects slides or sheets");
  }

  // A cell's text: its paragraphs (nested tables' included), a line each.
  static std::string cell_text(pugi::xml_node tc) {
    std::string out;
    text_of_container(tc, out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Works together with cell_text: a row asks it for the text of its cells, and it calls back here
  // for their content, so tables and controls are flattened however deep they nest. A paragraph
  // ends with a line feed, and cell_text strips those at the end of a cell.
  static void text_of_container(pugi::xml_node container, std::string& out) {
    for (pugi::xml_node c : container.children()) {
      const std::string_view n = local_name(c.name());
      if (n == "p") {
        out += paragraph_text(c);
        out += '\n';
      } else if (n == "sdt") {
        text_of_container(child_local(c, "sdtContent"), out);
      } else if (n == "tbl") {
        for (pugi::xml_node tr : c.children()) {
          if (local_name(tr.name()) != "tr") continue;
          std::vector<std::string> cells;
          for (pugi::xml_node tc : tr.children()) {
            if (local_name(tc.name()) != "tc") continue;
            std::string t = cell_text(tc);
            // A row has to stay on one line, so line feeds inside a cell become blanks. A cell
            // with the paragraphs "a" and "b" beside a cell "c" gives "a b | c".
            for (char& ch : t)
              if (ch == '\n') ch = ' ';
            cells.push_back(std::move(t));
          }
          out += joined(cells, " | ");
          out += '\n';
        }
      }
    }
  }

  // Gives the style's display name, or its id where the style is not defined or has no name. It
  // reads the map that load_heading_styles fills, so that has to run first. A paragraph that names
  // no style is reported as "Normal".
  std::string style_name(pugi::xml_node p) const {
    const std::string id =
        prefixed_attr(child_local(child_local(p, "pPr"), "pStyle"), "val").value();
    if (id.empty()) return "Normal";
    const auto it = style_names_.find(id);
    return it == style_names_.end() || it->second.empty() ? id : it->second;
  }

  json::Value paragraph_object(pugi::xml_node p, std::size_t index, const std::string& path) {
    // Runs are listed flat, those inside a hyperlink or an insertion included. The index counts
    // from 0 and the path from 1, so the first body paragraph has index 0 and the path
    // "/body/p[1]". Formats are written out whether on or off, unlike in run_object.
    std::vector<pugi::xml_node> runs;
    gather_runs(p, runs);
    json::Array run_list;
    for (pugi::xml_node r : runs) {
      std::string text;
      gather_text(r, text);
      pugi::xml_node rpr = child_local(r, "rPr");
      const bool underline = property_on(rpr, "u");
      json::Object o;
      o.set("text", text);
      o.set("bold", property_on(rpr, "b"));
      o.set("underline", underline);
      o.set("color", run_color(rpr));
      o.set("is_underline_blank", underline && blank_line_text(text));
      run_list.push_back(json::Value(std::move(o)));
    }
    const int level = heading_level(p);
    json::Object o;
    o.set("index", static_cast<std::int64_t>(index));
    o.set("path", path);
    o.set("text", paragraph_text(p));
    o.set("runs", std::move(run_list));
    o.set("style_name", style_name(p));
    o.set("is_heading", level > 0);
    o.set("heading_level", static_cast<std::int64_t>(level));
    return json::Value(std::move(o));
  }

  // A body table: its cells on the grid (a merged cell once, at its origin), and the content
  // controls inside them.
  json::Value table_object(pugi::xml_node tbl, std::size_t index, json::Array& controls,
                           std::size_t next_paragraph) {
    json::Array cells;
    // Two counts run side by side: nr and nc count elements for the path, row and col count places
    // on the grid from 0. When the first cell of a row spans two columns, the next one is tc[2] in
    // its path and has col 2, because col moves on by the span.
    std::size_t row = 0, columns = 0, nr = 0;
    for (pugi::xml_node tr : tbl.children()) {
      if (local_name(tr.name()) != "tr") continue;
      ++nr;
      std::size_t col = 0, nc = 0;
      for (pugi::xml_node tc : tr.children()) {
        if (local_name(tc.name()) != "tc") continue;
        ++nc;
        pugi::xml_node pr = child_local(tc, "tcPr");
        // A span that is not stated reads as 1, and one of 0 is raised to 1, so col moves on at
        // each cell and two cells of a row do not share a place.
        const std::size_t span = std::max<std::size_t>(
            1, prefixed_attr(child_local(pr, "gridSpan"), "val").as_uint(1));
        pugi::xml_node vmerge = child_local(pr, "vMerge");
        const std::string_view vval = prefixed_attr(vmerge, "val").value();
        // A vMerge without a value continues the cell above; "restart" opens a new merge. A
        // continued cell is not listed and its controls are not collected, but its span still
        // moves col on, so the cells after it keep their columns.
        const bool continued = vmerge && vval != "restart";
        if (!continued) {
          cells.push_back(cell_object(tc, row, col, span > 1 || (vmerge && vval == "restart"),
                                      fmt::format("/body/tbl[{}]/tr[{}]/tc[{}]", index + 1, nr, nc)));
          json::Value coords[3] = {json::Value(static_cast<std::int64_t>(index)),
                                   json::Value(static_cast<std::int64_t>(row)),
                                   json::Value(static_cast<std::int64_t>(col))};
          collect_controls(tc, controls, json::Value(static_cast<std::int64_t>(next_paragraph)),
                           coords);
        }
        col += span;
      }
      columns = std::max(columns, col);
      ++row;
    }
    json::Object o;
    o.set("index", static_cast<std::int64_t>(index));
    o.set("path", fmt::format("/body/tbl[{}]", index + 1));
    o.set("row_count", static_cast<std::int64_t>(row));
    o.set("col_count", static_cast<std::int64_t>(columns));
    o.set("cells", std::move(cells));
    return json::Value(std::move(o));
  }

  json::Value cell_object(pugi::xml_node tc, std::size_t row, std::size_t col, bool merge_origin,
                          const std::string& path) {
    json::Array paragraphs;
    std::size_t k = 0;
    // The style sums up the runs that have text: bold needs all of them, underline just one, and
    // the colour is the first one set. all_bold starts as true, so any_text is needed to keep an
    // empty cell from being reported as bold.
    bool all_bold = true, any_text = false, underline = false;
    std::string color, align;
    for (pugi::xml_node p : tc.children()) {
      // Paragraphs of a nested table are not listed here; their words still appear in the cell's
      // text, which cell_text gathers through all levels.
      if (local_name(p.name()) != "p") continue;
      paragraphs.push_back(paragraph_object(p, k, fmt::format("{}/p[{}]", path, k + 1)));
      ++k;
      // The first alignment that a paragraph states is given as stored, so a justified cell reads
      // "both" and not "justify" as in a dump.
      if (align.empty())
        align = prefixed_attr(child_local(child_local(p, "pPr"), "jc"), "val").value();
      std::vector<pugi::xml_node> runs;
      gather_runs(p, runs);
      for (pugi::xml_node r : runs) {
        std::string text;
        gather_text(r, text);
        if (text.empty()) continue;
        any_text = true;
        pugi::xml_node rpr = child_local(r, "rPr");
        all_bold = all_bold && property_on(rpr, "b");
        underline = underline || property_on(rpr, "u");
        if (color.empty()) color = run_color(rpr);
      }
    }
    std::string fill =
        prefixed_attr(child_local(child_local(tc, "tcPr"), "shd"), "fill").value();
    if (fill == "auto") fill.clear();
    json::Object style;
    style.set("background_color", fill);
    style.set("bold", any_text && all_bold);
    style.set("font_color", color);
    style.set("underline", underline);
    style.set("align", align);
    json::Object o;
    o.set("row", static_cast<std::int64_t>(row));
    o.set("col", static_cast<std::int64_t>(col));
    o.set("path", path);
    o.set("text", cell_text(tc));
    o.set("paragraphs", std::move(paragraphs));
    o.set("style", std::move(style));
    o.set("is_merge_origin", merge_origin);
    return json::Value(std::move(o));
  }

  // Every content control inside `node` (itself included), outermost first.
  static void collect_controls(pugi::xml_node node, json::Array& out,
                               const json::Value& paragraph_index, const json::Value* coords) {
    const auto visit = [&](pugi::xml_node sdt) {
      pugi::xml_node pr = child_local(sdt, "sdtPr");
      const std::string_view type = control_type(pr);
      std::string value;
      if (type == "checkbox") {
        // The content of a checkbox is a symbol drawn for the reader, so the state is taken from
        // the properties. Without a checked element it is "false".
        pugi::xml_node box = child_local(pr, "checkbox");
        const std::string_view v = prefixed_attr(child_local(box, "checked"), "val").value();
        value = v == "1" || v == "true" ? "true" : "false";
      } else if (!child_local(pr, "showingPlcHdr")) {
        // Reached when the control is not showing its placeholder; while it is, the value stays
        // empty, so a prompt is not taken for an answer. Content made of paragraphs or tables is
        // read with a line each. Inline content has bare runs, which text_of_container would pass
        // over, so it is gathered directly.
        pugi::xml_node content = child_local(sdt, "sdtContent");
        if (child_local(content, "p") || child_local(content, "tbl")) {
          text_of_container(content, value);
          while (!value.empty() && value.back() == '\n') value.pop_back();
        } else {
          gather_text(content, value);
        }
      }
      const ControlTag tag = read_control_tag(prefixed_attr(child_local(pr, "tag"), "val").value());
      json::Object o;
      o.set("tag", tag.key);
      o.set("alias", std::string(prefixed_attr(child_local(pr, "alias"), "val").value()));
      o.set("type", std::string(type));
      o.set("value", value);
      o.set("required", tag.required);
      if (tag.max_length) o.set("max_length", *tag.max_length);
      o.set("paragraph_index", paragraph_index);
      // The coordinates are those of the body table's cell, also for a control in a table nested
      // inside that cell.
      if (coords) {
        o.set("table_index", coords[0]);
        o.set("row", coords[1]);
        o.set("col", coords[2]);
      }
      out.push_back(json::Value(std::move(o)));
    };
    // The search below finds descendants only, so a node that is itself a control is visited
    // first. local-name() makes the search independent of the prefix the document uses.
    if (local_name(node.name()) == "sdt") visit(node);
    for (pugi::xpath_node x : node.select_nodes(".//*[local-name()='sdt']")) visit(x.node());
  }

  pugi::xml_node header_footer(const std::string& which, std::size_t index) {
    const std::string part = header_footer_part(which, index);
    return part.empty() ? pugi::xml_node() : package_.read(part).document_element();
  }

  // The `index`-th header or footer part, or "".
  std::string header_footer_part(const std::string& which, std::size_t index) {
    const std::vector<std::string> parts = package_.related_parts(which);
    // The index counts from 1. One out of range gives an empty name, which header_footer turns
    // into a null node and find_target into an error.
    return index >= 1 && index <= parts.size() ? parts[index - 1] : std::string();
  }

  json::Value describe(pugi::xml_node node, const std::string& path, int depth) {
    const std::string_view n = local_name(node.name());
    json::Object o;
    o.set("path", path);
    // Lists the direct children of the given kinds and counts each name apart, so the paths can go
    // back into get: a paragraph, a table and another paragraph become p[1], tbl[1] and p[2].
    // depth drops by one per level, and callers ask for children while it is above 0, which ends
    // the recursion.
    const auto children = [&](std::initializer_list<std::string_view> kinds) {
      json::Array list;
      std::map<std::string, std::size_t, std::less<>> counts;
      for (pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view cn = local_name(c.name());
        if (std::find(kinds.begin(), kinds.end(), cn) == kinds.end()) continue;
        const std::size_t k = ++counts[std::string(cn)];
        list.push_back(describe(c, fmt::format("{}/{}[{}]", path, cn, k), depth - 1));
      }
      return list;
    };
    if (n == "p") {
      o.set("type", "paragraph");
      o.set("text", paragraph_text(node));
      o.set("style", style_name(node));
      const std::string_view jc =
          prefixed_attr(child_local(child_local(node, "pPr"), "jc"), "val").value();
      if (!jc.empty()) o.set("alignment", std::string(jc));
      if (depth > 0) o.set("children", children({"r", "hyperlink", "sdt"}));
    } else if (n == "r") {
      std::string text;
      gather_text(node, text);
      pugi::xml_node rpr = child_local(node, "rPr");
      o.set("type", "run");
      o.set("text", text);
      o.set("bold", property_on(rpr, "b"));
      o.set("italic", property_on(rpr, "i"));
      o.set("underline", property_on(rpr, "u"));
      o.set("color", run_color(rpr));
      const std::string_view sz = prefixed_attr(child_local(rpr, "sz"), "val").value();
      if (!sz.empty()) o.set("font_size", std::atof(std::string(sz).c_str()) / 2);
    } else if (n == "tbl") {
      std::size_t rows = 0;
      for (pugi::xml_node tr : node.children()) rows += local_name(tr.name()) == "tr";
      // Columns are counted from the declared grid and not from the cells, so merged cells do not
      // lower the number.
      std::size_t cols = 0;
      for (pugi::xml_node g : child_local(node, "tblGrid").children())
        cols += local_name(g.name()) == "gridCol";
      o.set("type", "table");
      o.set("rows", static_cast<std::int64_t>(rows));
      o.set("columns", static_cast<std::int64_t>(cols));
      if (depth > 0) o.set("children", children({"tr"}));
    } else if (n == "tr") {
      o.set("type", "row");
      if (depth > 0) o.set("children", children({"tc"}));
    } else {
      o.set("type", n == "tc" ? "cell" : n == "hdr" ? "header" : n == "ftr" ? "footer"
                    : n == "body" ? "body" : std::string(n));
      std::string text;
      if (n == "tc" || n == "sdt") {
        text = n == "tc" ? cell_text(node) : std::string();
        // A control keeps its content one level down, in sdtContent, so the text is gathered from
        // there, with no line break between paragraphs. Its list of children is given as empty.
        if (n == "sdt") gather_text(child_local(node, "sdtContent"), text);
        o.set("text", text);
      }
      if (depth > 0) {
        o.set("children", n == "sdt" ? json::Array{} : children({"p", "tbl", "sdt"}));
      } else if (n == "body" || n == "hdr" || n == "ftr") {
        // At depth 0 the body, a header or a footer answers with counts of its direct paragraphs
        // and tables in place of the children.
        std::size_t paragraphs = 0, tables = 0;
        for (pugi::xml_node c : node.children()) {
          paragraphs += local_name(c.name()) == "p";
          tables += local_name(c.name()) == "tbl";
        }
        o.set("paragraphs", static_cast<std::int64_t>(paragraphs));
        o.set("tables", static_cast<std::int64_t>(tables));
      }
    }
    return json::Value(std::move(o));
  }

  // Heading levels by style id: ids "Heading1".."Heading6" and styles named "heading 1".."heading 6".
  void load_heading_styles() {
    const std::string part = "word/styles.xml";
    // Later calls return at once, so the styles are read one time per editor. A package without
    // the part leaves both maps empty: no paragraph is a heading then, and a style is shown by its
    // id.
    if (styles_loaded_ || !package_.has_part(part)) return;
    styles_loaded_ = true;
    for (pugi::xml_node st : package_.read(part).document_element().children()) {
      if (local_name(st.name()) != "style") continue;
      const std::string id = prefixed_attr(st, "styleId").value();
      const std::string shown = prefixed_attr(child_local(st, "name"), "val").value();
      style_names_[id] = shown;
      const std::string name = base::ascii_lower(shown);
      // The levels match h1 to h6 in write_container. Should id and name disagree, the higher
      // level wins because it is written last: the id "Heading1" with the name "heading 2" gives
      // level 2.
      for (int level = 1; level <= 6; ++level)
        if (name == fmt::format("heading {}", level) || id == fmt::format("Heading{}", level))
          heading_levels_[id] = level;
    }
  }

  // 0 means no heading. The paragraph's style alone decides; an outline level set on the paragraph
  // itself is not looked at.
  int heading_level(pugi::xml_node p) const {
    const std::string id =
        prefixed_attr(child_local(child_local(p, "pPr"), "pStyle"), "val").value();
    const auto it = heading_levels_.find(id);
    return it == heading_levels_.end() ? 0 : it->second;
  }

  std::string path_attribute(const std::string& path) const {
    if (paths_ == ElementPaths::Omit) return {};
    // The leading blank belongs to the result, so callers can put it right after the tag name.
    std::string out = " data-path=\"";
    base::append_markup_escaped(out, path);
    return out + "\"";
  }

  // Each paragraph and cell may carry its element path, so a viewer can find it.
  void write_container(pugi::xml_node container, std::string& out, const std::string& prefix) {
    // Counts as walk does, so a data-path names the same element as the path of a query hit. A
    // cell's content is written by a recursive call with the cell's path as prefix, which puts a
    // nested table inside its td.
    std::size_t np = 0, nt = 0;
    for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
      const std::string_view n = local_name(c.name());
      if (n == "p") {
        const int level = heading_level(c);
        const std::string tag = level ? fmt::format("h{}", level) : "p";
        out += "<" + tag + path_attribute(fmt::format("{}/p[{}]", prefix, ++np)) + ">";
        append_html_text(out, paragraph_text(c));
        out += "</" + tag + ">\n";
      } else if (n == "tbl") {
        const std::string table = fmt::format("{}/tbl[{}]", prefix, ++nt);
        out += "<table>\n";
        std::size_t nr = 0;
        for (pugi::xml_node tr : c.children()) {
          if (local_name(tr.name()) != "tr") continue;
          const std::string row = fmt::format("{}/tr[{}]", table, ++nr);
          out += "<tr>";
          std::size_t nc = 0;
          for (pugi::xml_node tc : tr.children()) {
            if (local_name(tc.name()) != "tc") continue;
            const std::string cell = fmt::format("{}/tc[{}]", row, ++nc);
            out += "<td" + path_attribute(cell) + ">";
            write_container(tc, out, cell);
            out += "</td>";
          }
          out += "</tr>\n";
        }
        out += "</table>\n";
      }
    }
  }

  std::string remove(std::string_view path) override {
    pugi::xml_node node = element_at(path);
    const std::string_view kind = local_name(node.name());
    pugi::xml_node parent = node.parent();
    const auto count = [&](std::string_view local) {
      std::size_t n = 0;
      for (pugi::xml_node c : parent.children()) n += local_name(c.name()) == local;
      return n;
    };
    if (kind != "p" && kind != "tbl" && kind != "tr" && kind != "sdt")
      throw ToolError(fmt::format("remove takes a paragraph, table, row or content control, not {}",
                                  path));
    // Refused because Word expects a paragraph in a cell and a row in a table. The checks stand
    // before the request for the edit view, so a refusal leaves the part unmarked.
    if (kind == "p" && local_name(parent.name()) == "tc" && count("p") == 1)
      throw ToolError(fmt::format("a table cell keeps one paragraph: {} is its last", path));
    if (kind == "tr" && count("tr") == 1)
      throw ToolError(fmt::format("{} is the table's last row: remove the table instead", path));
    body(Access::Edit);
    parent.remove_child(node);
    // The lists hold node handles, and one to a removed node would point at freed memory. The
    // numbers shift as well: with p[2] gone, the former p[3] is now p[2].
    children_.clear();  // the lists of later items no longer hold
    return std::string(path);
  }

  std::string move(std::string_view path, Place place, std::string_view anchor) override {
    pugi::xml_node node = element_at(path);
    pugi::xml_node at = element_at(anchor);
    check_pair(node, at, path, anchor);
    // A move within one parent keeps its number of children, so just a move to another parent is
    // checked for leaving a cell or table empty.
    if (node.parent() != at.parent()) check_leaving(node, path);
    body(Access::Edit);
    if (place == Place::Before)
      at.parent().insert_move_before(node, at);
    else
      at.parent().insert_move_after(node, at);
    children_.clear();
    // Worked out after the move, since it names the new place. Moving p[1] behind p[3] returns
    // p[3], because the other two have each moved up by one.
    return path_below(body(Access::Read), "/body", node);
  }

  void swap(std::string_view first, std::string_view second) override {
    pugi::xml_node a = element_at(first);
    pugi::xml_node b = element_at(second);
    check_pair(a, b, first, second);
    body(Access::Edit);
    swap_nodes(a, b);
    // The lists go by position, and the two positions now hold each other's element.
    children_.clear();
  }

  // A paragraph, table, content control, row or cell of the body, by path.
  pugi::xml_node element_at(std::string_view path) {
    const auto steps = split_path(path);
    const auto nothing = [&] { return ToolError(fmt::format("no element at {}", path)); };
    // Two steps at least, so the body itself cannot be removed or moved. Unlike get and
    // find_target, this does not reach into headers and footers.
    if (!steps || steps->size() < 2 || (*steps)[0].name != "body" || (*steps)[0].index > 1)
      throw nothing();
    pugi::xml_node node = body(Access::Read);
    for (std::size_t i = 1; i < steps->size(); ++i) {
      node = nth_child(node, (*steps)[i].name, (*steps)[i].index ? (*steps)[i].index : 1);
      if (!node) throw nothing();
    }
    return node;
  }

  // Blocks (paragraphs, tables, content controls) trade places with blocks, rows with rows and
  // cells with cells, and never with what they hold.
  static void check_pair(pugi::xml_node a, pugi::xml_node b, std::string_view pa,
                         std::string_view pb) {
    // Paragraphs, tables and content controls share one level, so a paragraph may trade places
    // with a table. Other elements, such as runs, get 0 and are refused even when both are of that
    // kind.
    const auto level = [](pugi::xml_node n) {
      const std::string_view k = local_name(n.name());
      return k == "p" || k == "tbl" || k == "sdt" ? 1 : k == "tr" ? 2 : k == "tc" ? 3 : 0;
    };
    if (level(a) == 0 || level(b) == 0 || level(a) != level(b))
      throw ToolError(fmt::format(
          "{} and {} are not both paragraphs or tables, both rows or both cells", pa, pb));
    if (a == b) throw ToolError(fmt::format("{} and {} are the same element", pa, pb));
    // Two elements of one level can still be nested: a table and a paragraph in one of its cells
    // are both blocks. Moving the table next to that paragraph would put it inside itself.
    if (is_within(a, b) || is_within(b, a))
      throw ToolError(fmt::format("{} and {}: one holds the other", pa, pb));
  }

  // A cell keeps one paragraph and a table one row, as remove does.
  static void check_leaving(pugi::xml_node node, std::string_view path) {
    const std::string_view kind = local_name(node.name());
    pugi::xml_node parent = node.parent();
    // The count includes the node itself, so 1 means it is the last of its kind in the parent it
    // would leave.
    std::size_t same = 0;
    for (pugi::xml_node c : parent.children()) same += local_name(c.name()) == kind;
    if (kind == "p" && local_name(parent.name()) == "tc" && same == 1)
      throw ToolError(fmt::format("a table cell keeps one paragraph: {} is its last", path));
    if (kind == "tr" && same == 1)
      throw ToolError(fmt::format("{} is the table's last row", path));
    if (kind == "tc" && same == 1)
      throw ToolError(fmt::format("{} is the row's last cell", path));
  }

  // A set on a table cell: a text becomes the cell's one paragraph (its first, which keeps its
  // properties; the others go), a format applies to every paragraph left.
  std::string set_cell(pugi::xml_node tc, std::string_view path,
                       const std::optional<std::string>& text, const Format& format) {
    std::vector<pugi::xml_node> paragraphs;
    for (pugi::xml_node c : tc.children())
      if (local_name(c.name()) == "p") paragraphs.push_back(c);
    // A cell found without a paragraph gets one, so that a text or a format has somewhere to go.
    if (paragraphs.empty()) paragraphs.push_back(tc.append_child(qualified_like(tc, "p").c_str()));
    if (text) {
      replace_text(paragraphs.front(), *text);
      // Only the cell's direct paragraphs are removed; a nested table stays where it is.
      for (std::size_t i = 1; i < paragraphs.size(); ++i) tc.remove_child(paragraphs[i]);
      // Drops the handles of the removed paragraphs, or the loop below would format freed nodes.
      paragraphs.resize(1);
      // Later items of the batch must not find the removed paragraphs in the cell's list.
      children_.erase({tc.internal_object(), "p"});
    }
    for (pugi::xml_node p : paragraphs) apply_format(p, format);
    return std::string(path);
  }

  // The paragraph or table cell at `path`.
  pugi::xml_node find_target(std::string_view path) {
    const auto steps = split_path(path);
    const auto nothing = [&] { return ToolError(fmt::format("no paragraph at {}", path)); };
    if (!steps || steps->empty()) throw nothing();
    // Found on the read view; the part counts as edited only once the paragraph exists.
    pugi::xml_node node;
    std::string part = package_.main_part();
    const PathStep& first = (*steps)[0];
    if (first.name == "body" && first.index <= 1) {
      node = body(Access::Read);
    } else if (first.name == "header" || first.name == "footer") {
      part = header_footer_part(first.name, first.index ? first.index : 1);
      if (part.empty()) throw nothing();
      node = package_.read(part).document_element();
    } else {
      throw nothing();
    }
    bool through_containers = true;
    for (std::size_t i = 1; i < steps->size(); ++i) {
      const PathStep& s = (*steps)[i];
      // Stricter than get, which reads an index of 0 as the first: a change has to name its target
      // exactly.
      if (s.index == 0) throw nothing();
      // Once the path passes through something other than a body, table, row or cell, the rest of
      // it goes through nth_child, which keeps no list. A header or footer does so from its root
      // on, and so does the content of a control.
      through_containers = through_containers && is_container(local_name(node.name()));
      node = through_containers ? listed_child(node, s.name, s.index)
                                : nth_child(node, s.name, s.index);
      if (!node) throw nothing();
    }
    const std::string_view kind = local_name(node.name());
    if (kind != "p" && kind != "tc") throw nothing();
    // The result is dropped: the call marks the part as edited, and the caller changes the node
    // that was found on the read view.
    package_.edit(part);
    return node;
  }

  static bool is_container(std::string_view local) {
    return local == "body" || local == "tbl" || local == "tr" || local == "tc";
  }

  // nth_child over a list made once per container and name. A set changes only what lies inside
  // one paragraph, and a container reached from the body through containers alone is never
  // inside a paragraph, so its lists hold for the whole batch; a batch of hundreds of paths then
  // no longer walks the body once per path.
  pugi::xml_node listed_child(pugi::xml_node parent, const std::string& local, std::size_t index) {
    // The key joins the container's node pointer and the child's name, so the paragraphs and
    // tables of one cell have separate lists. made is true for the first request alone, so a name
    // that was not found leaves an empty list and is not searched for again. An index outside the
    // list gives a null node.
    auto [it, made] = children_.try_emplace({parent.internal_object(), local});
    if (made) {
      for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == local)
          it->second.push_back(c);
    }
    return index >= 1 && index <= it->second.size() ? it->second[index - 1] : pugi::xml_node();
  }

  void replace_text(pugi::xml_node p, std::string_view text) {
    std::vector<pugi::xml_node> runs;
    gather_runs(p, runs);
    pugi::xml_node props = runs.empty() ? pugi::xml_node() : child_local(runs.front(), "rPr");
    // Paragraph properties and bookmark and comment anchors stay; the runs and everything that
    // holds them give way to one run.
    pugi::xml_node first_removed;
    // The next sibling is taken before c can be removed, because a removed node no longer leads
    // anywhere.
    for (pugi::xml_node c = p.first_child(); c;) {
      pugi::xml_node next = c.next_sibling();
      const std::string_view n = c.type() == pugi::node_element ? local_name(c.name()) : "";
      const bool kept = n == "pPr" || n == "bookmarkStart" || n == "bookmarkEnd" ||
                        n == "commentRangeStart" || n == "commentRangeEnd";
      if (!kept) {
        // Ends as the first kept element after the first removed one, or null. With a run, a
        // bookmarkEnd and a second run, it stops at the bookmarkEnd, so the new run goes before it
        // and the text stays inside the bookmark. With two runs and nothing else, it moves from
        // the second run on to null, and the new run is appended.
        if (!first_removed) first_removed = next;
        if (first_removed == c) first_removed = next;
        p.remove_child(c);
      }
      c = next;
    }
    const std::string run_name = qualified_like(p, "r");
    pugi::xml_node r = first_removed ? p.insert_child_before(run_name.c_str(), first_removed)
                                     : p.append_child(run_name.c_str());
    if (props) r.append_copy(props);
    append_run_content(r, text);
  }

  void apply_format(pugi::xml_node p, const Format& f) {
    if (f.empty()) return;
    if (f.alignment || f.line_spacing) {
      pugi::xml_node ppr = ensure_child(p, "pPr", kFirst);
      if (f.alignment) {
        // Indexed by the value of Align, so the order here has to follow that enum: left, center,
        // right, justify. The file format calls justified text "both".
        static constexpr std::string_view kJc[] = {"left", "center", "right", "both"};
        set_prefixed_attr(ensure_child(ppr, "jc", kParaPropsOrder), "val",
                          kJc[static_cast<int>(*f.alignment)]);
      }
      if (f.line_spacing) {
        // With the rule "auto", line counts 240ths of a single line, so a spacing of 1.5 is stored
        // as 360.
        pugi::xml_node spacing = ensure_child(ppr, "spacing", kParaPropsOrder);
        set_prefixed_attr(spacing, "line",
                          std::to_string(std::lround(*f.line_spacing * 240)));
        set_prefixed_attr(spacing, "lineRule", "auto");
      }
    }
    if (!f.font_size && !f.font_color) return;
    std::vector<pugi::xml_node> runs;
    gather_runs(p, runs);
    std::vector<pugi::xml_node> targets;
    // Colour and size are written on the runs themselves, and a run without properties gets an rPr
    // as its first child.
    for (pugi::xml_node r : runs) targets.push_back(ensure_child(r, "rPr", kFirst));
    // The paragraph mark takes the format too, so text typed at its end matches.
    targets.push_back(ensure_child(ensure_child(p, "pPr", kFirst), "rPr", kParaPropsOrder));
    for (pugi::xml_node rpr : targets) {
      if (f.font_color)
        set_prefixed_attr(ensure_child(rpr, "color", kRunPropsOrder), "val", *f.font_color);
      if (f.font_size) {
        const std::string half = std::to_string(std::lround(*f.font_size * 2));
        set_prefixed_attr(ensure_child(rpr, "sz", kRunPropsOrder), "val", half);
        set_prefixed_attr(ensure_child(rpr, "szCs", kRunPropsOrder), "val", half);
      }
    }
  }

  Package& package_;
  // Both maps are keyed by style id.
  std::map<std::string, int> heading_levels_;
  std::map<std::string, std::string> style_names_;
  bool styles_loaded_ = false;
  ElementPaths paths_ = ElementPaths::Omit;
  // Holds node handles, good just as long as no listed node is removed or changes its place. add,
  // remove, move and swap clear the map, and set_cell drops the one list it shortens. A new method
  // that changes the blocks, rows or cells has to do the same.
  std::map<std::pair<pugi::xml_node_struct*, std::string>, std::vector<pugi::xml_node>> children_;
};

}  // namespace

std::unique_ptr<Editor> make_word_editor(Package& package) {
  return std::make_unique<WordEditor>(package);
}

}  // namespace tallow::ploverkit
