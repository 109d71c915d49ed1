// The PowerPoint editor: paragraphs of the shapes and table cells of each slide, in the order of
// the presentation's slide list; new slides and rectangular text boxes.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/markup_escape.h"
#include "base/unicode.h"
#include "docparse/ooxml_package.h"
#include "docparse/xml.h"
#include "editor.h"
#include "paths.h"
#include "units.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

// An inch is 914400 EMU and 72 points, so a point is 12700 EMU.
constexpr double kEmuPerPoint = 12700;

// Ends in a slash, so a relationship type is made by appending its last word, such as "slide" or
// "slideLayout".
constexpr std::string_view kRelBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kSlideType =
    "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";

// The order in which the schema wants the children of run properties; insert_ordered() uses it to
// place a new solidFill ahead of elements such as latin.
const std::vector<std::string_view> kRunPropsOrder = {
    "ln", "noFill", "solidFill", "gradFill", "blipFill", "pattFill", "grpFill", "effectLst",
    "effectDag", "highlight", "uLnTx", "uLn", "uFillTx", "uFill", "latin", "ea", "cs", "sym",
    "hlinkClick", "hlinkMouseOver", "rtl", "extLst"};
// The same for paragraph properties, where apply_format() may have to create lnSpc.
const std::vector<std::string_view> kParaPropsOrder = {
    "lnSpc", "spcBef", "spcAft", "buClrTx", "buClr", "buSzTx", "buSzPct", "buSzPts", "buFontTx",
    "buFont", "buNone", "buAutoNum", "buChar", "buBlip", "tabLst", "defRPr", "extLst"};
// The same for the presentation's root, so that a missing slide list is created after the master
// lists and before sldSz.
const std::vector<std::string_view> kPresentationOrder = {
    "sldMasterIdLst", "notesMasterIdLst", "handoutMasterIdLst", "sldIdLst", "sldSz", "notesSz",
    "smartTags", "embeddedFontLst", "custShowLst", "photoAlbum", "custDataLst", "kinsoku",
    "defaultTextStyle", "modifyVerifier", "extLst"};
// Both elements come first in their parent: pPr in a paragraph, rPr in a run.
const std::vector<std::string_view> kFirst = {"pPr", "rPr"};

// Joins the text of runs and fields and turns each line break element into a newline. A run
// without a text element adds nothing. replace_text() is the reverse for a single paragraph.
std::string paragraph_text(pugi::xml_node p) {
  std::string out;
  for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
    const std::string_view n = local_name(c.name());
    if (n == "r" || n == "fld")
      out.append(child_local(c, "t").text().get());
    else if (n == "br")
      out.push_back('\n');
  }
  return out;
}

// The a:tbl of a graphic frame, or an empty node.
pugi::xml_node table_of(pugi::xml_node frame) {
  return child_local(child_local(child_local(frame, "graphic"), "graphicData"), "tbl");
}

// The value goes into the markup unescaped, so it must be a colour that parse_color() has already
// accepted, as it is in add_slide() and add_shape().
std::string solid_fill_xml(std::string_view rgb) {
  return fmt::format("<a:solidFill><a:srgbClr val=\"{}\"/></a:solidFill>", rgb);
}

// The texts of a text body's paragraphs.
std::vector<std::string> body_paragraphs(pugi::xml_node body) {
  std::vector<std::string> out;
  for (pugi::xml_node p : body.children())
    if (local_name(p.name()) == "p") out.push_back(paragraph_text(p));
  return out;
}

// Empty parts leave no doubled separator: "a", "" and "b" joined by a space give "a b".
std::string joined_nonempty(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += sep;
    out += part;
  }
  return out;
}

// Used where one line of output stands for one shape, cell or row, which a line break inside the
// text would otherwise split.
std::string flattened(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// A shape's placeholder kind ("title", "body", …), or "text" for a plain text box.
std::string shape_kind(pugi::xml_node sp) {
  pugi::xml_node ph = child_local(child_local(child_local(sp, "nvSpPr"), "nvPr"), "ph");
  if (!ph) return "text";
  const std::string_view type = ph.attribute("type").value();
  // A placeholder that states no type is reported as "body", and so stays distinct from the "text"
  // of a shape with no placeholder.
  return type.empty() ? "body" : std::string(type);
}

// Tries each child of the shape for a cNvPr, so the same code serves shapes and pictures, whose
// wrapper elements have different names.
std::string shape_name(pugi::xml_node shape) {
  for (pugi::xml_node nv : shape.children())
    if (pugi::xml_node pr = child_local(nv, "cNvPr")) return pr.attribute("name").value();
  return {};
}

// One slide's members as the views address them: shapes, tables and pictures, each counted
// apart, in document order.
struct SlideMember {
  std::string_view kind;  // shape, table, picture
  std::size_t index;      // from 1 within its kind
  pugi::xml_node node;    // p:sp, a:tbl or p:pic
  // Differs from `node` for a table: there it is the whole graphic frame, which is what has to be
  // moved or removed.
  pugi::xml_node element; // the member's own element in the shape tree
};

// Reads the shape tree's direct children, so what lies inside a group is not listed. A frame
// without a table, such as a chart, takes no number: a chart frame followed by a table frame gives
// table[1]. query() and find_paragraph() count by the same rule, and the three must stay in step
// or a path from one would miss in another.
std::vector<SlideMember> slide_members(pugi::xml_node tree) {
  std::vector<SlideMember> out;
  std::size_t ns = 0, nt = 0, np = 0;
  for (pugi::xml_node c = tree.first_child(); c; c = c.next_sibling()) {
    const std::string_view n = local_name(c.name());
    if (n == "sp") {
      out.push_back({"shape", ++ns, c, c});
    } else if (n == "graphicFrame") {
      if (pugi::xml_node tbl = table_of(c)) out.push_back({"table", ++nt, tbl, c});
    } else if (n == "pic") {
      out.push_back({"picture", ++np, c, c});
    }
  }
  return out;
}

// Holds nothing but the package. Slide lists and members are worked out afresh on each call, so
// paths reflect the edits made so far. Views go through package_.read(); changes resolve their
// path first and then call package_.edit() on the part that holds the node. Paths number slides by
// their place in the slide list, not by the number in a part's file name.
class PowerPointEditor : public Editor {
 public:
  // A slide part that several slides name counts as read once for each.
  explicit PowerPointEditor(Package& package) : package_(package) {
    // insert() reports false for a part seen before. Slides naming the parts A, B and A count one
    // shared use, for the second A.
    std::unordered_set<std::string> used;
    for (const std::string& part : slide_parts())
      if (!used.insert(part).second) package_.count_shared_use(part);
  }

  std::vector<Hit> query(Selector selector, std::string_view find) override {
    if (selector != Selector::Paragraph)
      throw ToolError("a presentation has no cells to query: use paragraph");
    std::vector<Hit> hits;
    // Lowered once here, since the same search text is compared with every paragraph of the
    // presentation.
    const std::string lowered = base::to_lower(find);
    const std::vector<std::string> slides = slide_parts();
    for (std::size_t i = 0; i < slides.size(); ++i) {
      pugi::xml_node tree = shape_tree(package_.read(slides[i]));
      std::size_t ns = 0, nt = 0;
      // Checks the paragraphs of one text body. The counter rises for paragraphs that do not match
      // as well, so a hit's p[N] is the paragraph's real position and can be passed to set().
      const auto take = [&](pugi::xml_node body, const std::string& prefix) {
        std::size_t k = 0;
        for (pugi::xml_node p = body.first_child(); p; p = p.next_sibling()) {
          if (local_name(p.name()) != "p") continue;
          std::string text = paragraph_text(p);
          const std::string path = fmt::format("{}/p[{}]", prefix, ++k);
          if (contains_folded(text, lowered)) hits.push_back({path, std::move(text), std::nullopt});
        }
      };
      for (pugi::xml_node c = tree.first_child(); c; c = c.next_sibling()) {
        const std::string_view n = local_name(c.name());
        if (n == "sp") {
          take(child_local(c, "txBody"), fmt::format("/slide[{}]/shape[{}]", i + 1, ++ns));
        } else if (n == "graphicFrame") {
          pugi::xml_node tbl = table_of(c);
          // Skipped before the table counter moves, so chart frames do not shift table numbers.
          if (!tbl) continue;
          const std::string table = fmt::format("/slide[{}]/table[{}]", i + 1, ++nt);
          std::size_t nr = 0;
          for (pugi::xml_node tr : tbl.children()) {
            if (local_name(tr.name()) != "tr") continue;
            ++nr;
            std::size_t nc = 0;
            for (pugi::xml_node tc : tr.children()) {
              if (local_name(tc.name()) != "tc") continue;
              take(child_local(tc, "txBody"), fmt::format("{}/tr[{}]/tc[{}]", table, nr, ++nc));
            }
          }
        }
      }
    }
    return hits;
  }

  void write_html(std::string& out, ElementPaths paths) override {
    const std::vector<std::string> slides = slide_parts();
    for (std::size_t i = 0; i < slides.size(); ++i) {
      // Slides alone carry a data-path mark; the shapes, tables and paragraphs inside them have
      // none.
      out += paths == ElementPaths::Mark
                 ? fmt::format("<section data-path=\"/slide[{0}]\"><h2>Slide {0}</h2>\n", i + 1)
                 : fmt::format("<section><h2>Slide {}</h2>\n", i + 1);
      pugi::xml_node tree = shape_tree(package_.read(slides[i]));
      // Empty paragraphs are dropped here, but the caller still writes the td of an empty cell, so
      // the columns of a table stay aligned.
      const auto paragraphs = [&](pugi::xml_node body) {
        for (pugi::xml_node p : body.children()) {
          if (local_name(p.name()) != "p") continue;
          const std::string text = paragraph_text(p);
          if (text.empty()) continue;
          out += "<p>";
          append_html_text(out, text);
          out += "</p>\n";
        }
      };
      for (pugi::xml_node c : tree.children()) {
        const std::string_view n = local_name(c.name());
        if (n == "sp") {
          paragraphs(child_local(c, "txBody"));
        } else if (pugi::xml_node tbl = n == "graphicFrame" ? table_of(c) : pugi::xml_node()) {
          out += "<table>\n";
          for (pugi::xml_node tr : tbl.children()) {
            if (local_name(tr.name()) != "tr") continue;
            out += "<tr>";
            for (pugi::xml_node tc : tr.children()) {
              if (local_name(tc.name()) != "tc") continue;
              out += "<td>";
              paragraphs(child_local(tc, "txBody"));
              out += "</td>";
            }
            out += "</tr>\n";
          }
          out += "</table>\n";
        }
      }
      out += "</section>\n";
    }
  }


  void write_text(std::string& out, const PageSet& pages) override {
    const std::vector<std::string> slides = slide_parts();
    for (std::size_t i = 0; i < slides.size(); ++i) {
      // Skipped slides keep their number, so asking for slide 3 alone prints "Slide 3".
      if (!pages.contains(i + 1)) continue;
      out += fmt::format("=== Slide {} ===\n", i + 1);
      for (const SlideMember& m : slide_members(shape_tree(package_.read(slides[i])))) {
        if (m.kind == "shape") {
          for (const std::string& line : body_paragraphs(child_local(m.node, "txBody")))
            if (!line.empty()) out += line + "\n";
        } else if (m.kind == "table") {
          for (pugi::xml_node tr : m.node.children()) {
            if (local_name(tr.name()) != "tr") continue;
            std::string row;
            // A flag, not a test for an empty row: when the first cell is empty and the second
            // holds "x", the row must read " | x", and an empty string could not tell that a cell
            // had gone before.
            bool first = true;
            for (pugi::xml_node tc : tr.children()) {
              if (local_name(tc.name()) != "tc") continue;
              if (!first) row += " | ";
              first = false;
              // A cell with several paragraphs or line breaks becomes one line, so each table row
              // stays on a line of its own.
              row += flattened(joined_nonempty(body_paragraphs(child_local(tc, "txBody")), " "));
            }
            out += row + "\n";
          }
        }
      }
    }
  }

  // Slides as "add slide" (their layout's type and a solid background) and text shapes as "add
  // shape" (box, text and the first run's size, boldness and colour, the fill); numbered from 1
  // in the dump's own order, as they come out of a replay on a new presentation.
  json::Value dump(std::string_view path) override {
    // Accepts "/" for the whole presentation or "/slide[N]" for one slide. The answer has the
    // commands to replay and a list of the members they leave out, each with a reason.
    const auto steps = split_path(path);
    const auto nothing = [&] { return ToolError(fmt::format("no element at {}", path)); };
    if (!steps || steps->size() > 1) throw nothing();
    const std::vector<std::string> slides = slide_parts();
    // With no slides this is 1 to 0, so the loop does not run and both lists stay empty.
    std::size_t first = 1, last = slides.size();
    if (steps->size() == 1) {
      if ((*steps)[0].name != "slide" || (*steps)[0].index == 0 || (*steps)[0].index > slides.size())
        throw nothing();
      first = last = (*steps)[0].index;
    }
    json::Array commands, skipped;
    for (std::size_t i = first; i <= last; ++i) {
      const std::string& part = slides[i - 1];
      // The target is numbered within the dump: for "/slide[3]" the slide's shapes are added to
      // "/slide[1]", since a replay of that dump creates one slide.
      const std::string target = fmt::format("/slide[{}]", i - first + 1);
      json::Object slide_props;
      // The layout is recorded by its type, which layout_named() accepts beside the layout's name.
      // A layout with no type leaves the property out.
      for (const PartRelationship& r : package_.relationships(part))
        if (r.type == std::string(kRelBase) + "slideLayout" && package_.has_part(r.target))
          if (const std::string_view type = package_.read(r.target).document_element().attribute("type").value();
              !type.empty())
            slide_props.set("layout", type);
      pugi::xml_node slide = package_.read(part).document_element();
      // A background is kept when it is a solid fill with a plain RGB value. With another kind one
      // of the chained lookups comes up empty and the property is left out.
      if (pugi::xml_node rgb = child_local(child_local(child_local(child_local(child_local(slide, "cSld"), "bg"), "bgPr"), "solidFill"), "srgbClr"))
        slide_props.set("background", rgb.attribute("val").value());
      // Comes before the slide's shapes, because add_shape() needs the slide to exist.
      commands.push_back(command("/", "slide", std::move(slide_props)));
      for (const SlideMember& m : slide_members(shape_tree(package_.read(part)))) {
        // Uses the slide's number in the source presentation, not the dump's, so that a skipped
        // entry can be found in the document that was read.
        const std::string at = fmt::format("/slide[{}]/{}[{}]", i, m.kind, m.index);
        pugi::xml_node xfrm = child_local(child_local(m.node, "spPr"), "xfrm");
        // A shape that takes its position from the layout has no offset or extent of its own, and
        // these are needed for the x, y, width and height of an added shape.
        if (m.kind != "shape" || !child_local(xfrm, "off") || !child_local(xfrm, "ext")) {
          json::Object s;
          s.set("path", at);
          s.set("reason", m.kind != "shape" ? fmt::format("a {} has no batch add", m.kind)
                                            : std::string("placed by its layout, with no box of its own"));
          skipped.push_back(json::Value(std::move(s)));
          continue;
        }
        commands.push_back(command(target, "shape", shape_props(m.node, xfrm)));
      }
    }
    json::Object out;
    out.set("commands", std::move(commands));
    out.set("skipped", std::move(skipped));
    return json::Value(std::move(out));
  }

  // Wraps one batch entry; parent, type and props are the arguments that add() takes.
  static json::Value command(std::string_view parent, std::string_view type, json::Object props) {
    json::Object c;
    c.set("command", "add");
    c.set("parent", parent);
    c.set("type", type);
    c.set("props", std::move(props));
    return json::Value(std::move(c));
  }

  // Writes the property names that add_shape() reads. `xfrm` must have both off and ext, which
  // dump() checks before calling.
  static json::Object shape_props(pugi::xml_node sp, pugi::xml_node xfrm) {
    json::Object p;
    // Lengths stay whole EMU with their unit, as in "914400emu", so no rounding through points or
    // centimetres comes in between.
    const auto emu = [](pugi::xml_attribute a) { return fmt::format("{}emu", a.as_llong()); };
    p.set("x", emu(child_local(xfrm, "off").attribute("x")));
    p.set("y", emu(child_local(xfrm, "off").attribute("y")));
    p.set("width", emu(child_local(xfrm, "ext").attribute("cx")));
    p.set("height", emu(child_local(xfrm, "ext").attribute("cy")));
    std::string text;
    pugi::xml_node first_run_props;
    // Tells the first paragraph from later ones even when it is empty: an empty paragraph followed
    // by "b" gives "\nb", and add_shape() makes two paragraphs of that again. A line break inside
    // a paragraph also arrives as "\n" and so becomes a paragraph boundary on replay.
    bool first = true;
    for (pugi::xml_node para : child_local(sp, "txBody").children()) {
      if (local_name(para.name()) != "p") continue;
      if (!first) text += '\n';
      first = false;
      text += paragraph_text(para);
      // Looks at the first run of each paragraph until one has properties, so a leading blank
      // paragraph does not hide the formatting of the text after it.
      if (!first_run_props)
        for (pugi::xml_node r : para.children())
          if (local_name(r.name()) == "r") {
            first_run_props = child_local(r, "rPr");
            break;
          }
    }
    if (!text.empty()) p.set("text", text);
    // Stored in hundredths of a point: 1800 is written as 18.
    if (pugi::xml_attribute sz = first_run_props.attribute("sz")) p.set("size", sz.as_double() / 100);
    // Written when it is on; add_shape() starts from not bold, so leaving it out means the same.
    if (first_run_props.attribute("b").as_bool()) p.set("bold", "true");
    if (pugi::xml_node rgb = child_local(child_local(first_run_props, "solidFill"), "srgbClr"))
      p.set("color", rgb.attribute("val").value());
    if (pugi::xml_node rgb = child_local(child_local(child_local(sp, "spPr"), "solidFill"), "srgbClr"))
      p.set("fill", rgb.attribute("val").value());
    return p;
  }

  json::Value svg(const PageSet& pages) override {
    pugi::xml_node size = child_local(package_.read(package_.main_part()).document_element(), "sldSz");
    // Without a slide size, 9144000 by 6858000 EMU is taken, which gives a drawing of 720 by 540
    // points.
    const double width = size.attribute("cx").as_double(9144000) / kEmuPerPoint;
    const double height = size.attribute("cy").as_double(6858000) / kEmuPerPoint;
    const std::vector<std::string> slides = slide_parts();
    json::Array out;
    for (std::size_t i = 0; i < slides.size(); ++i) {
      if (!pages.contains(i + 1)) continue;
      std::string svg = fmt::format(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0:.0f} {1:.0f}\" width=\"{0:.0f}\" "
          "height=\"{1:.0f}\"><rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>",
          width, height);
      // Members are drawn in document order, which is their stacking order; SVG paints later
      // elements over earlier ones, so overlaps come out alike.
      for (pugi::xml_node c : shape_tree(package_.read(slides[i])).children())
        draw_member(c, svg);
      svg += "</svg>";
      json::Object o;
      o.set("path", fmt::format("/slide[{}]", i + 1));
      o.set("svg", std::move(svg));
      out.push_back(json::Value(std::move(o)));
    }
    return json::Value(std::move(out));
  }

  // One member's box (from its own offset and size), its fill, and its paragraphs as lines.
  static void draw_member(pugi::xml_node c, std::string& svg) {
    const std::string_view n = local_name(c.name());
    // Other children of the tree, such as its own properties, are not drawn. A group is drawn as
    // its outer box, without its members.
    if (n != "sp" && n != "pic" && n != "graphicFrame" && n != "grpSp" && n != "cxnSp") return;
    pugi::xml_node props = child_local(c, n == "grpSp" ? "grpSpPr" : "spPr");
    // A graphic frame has its xfrm as a direct child, while the other kinds keep it inside their
    // shape properties.
    pugi::xml_node xfrm = n == "graphicFrame" ? child_local(c, "xfrm") : child_local(props, "xfrm");
    pugi::xml_node off = child_local(xfrm, "off"), ext = child_local(xfrm, "ext");
    if (!off || !ext) return;  // placed by its layout: no box of its own
    const double x = off.attribute("x").as_double() / kEmuPerPoint;
    const double y = off.attribute("y").as_double() / kEmuPerPoint;
    const double w = ext.attribute("cx").as_double() / kEmuPerPoint;
    const double h = ext.attribute("cy").as_double() / kEmuPerPoint;
    std::string fill = "none";
    if (pugi::xml_node rgb = child_local(child_local(props, "solidFill"), "srgbClr")) {
      // A value that parse_color() does not accept leaves the fill at "none".
      const std::optional<std::string> color = parse_color(rgb.attribute("val").value());
      if (color) fill = "#" + *color;
    }
    // Pictures are shown as a grey box in place of their image.
    if (n == "pic") fill = "#E0E0E0";
    svg += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\" "
                       "stroke=\"#BBBBBB\" stroke-width=\"0.5\"/>",
                       x, y, w, h, fill);
    std::vector<std::pair<std::string, double>> lines;
    // Gathers one line per paragraph with a font size: that of the first run stating one, or else
    // 18 points.
    const auto paragraphs_of = [&](pugi::xml_node body) {
      for (pugi::xml_node p : body.children()) {
        if (local_name(p.name()) != "p") continue;
        double size = 18;
        for (pugi::xml_node r : p.children())
          if (pugi::xml_attribute sz = child_local(r, "rPr").attribute("sz")) {
            size = sz.as_double() / 100;
            break;
          }
        lines.emplace_back(paragraph_text(p), size);
      }
    };
    if (n == "sp") paragraphs_of(child_local(c, "txBody"));
    if (n == "graphicFrame")
      if (pugi::xml_node tbl = table_of(c))
        for (pugi::xml_node tr : tbl.children())
          for (pugi::xml_node tc : tr.children()) paragraphs_of(child_local(tc, "txBody"));
    // The text starts 4 points inside the box, and each line moves down by 1.2 times its size. For
    // a shape at y 100 with 18 point text, the first baseline is at 100 + 4 + 21.6 = 125.6.
    double at = y + 4;
    for (const auto& [text, size] : lines) {
      at += size * 1.2;
      // Tested after the step down, so an empty paragraph leaves a blank line instead of closing
      // the gap.
      if (text.empty()) continue;
      std::string escaped;
      base::append_markup_escaped(escaped, text);
      svg += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{:.1f}\">{}</text>", x + 4, at,
                         size, escaped);
    }
  }

  // Returns one string with a line for each shape, table cell and picture. The paths at the start
  // of the lines follow the numbering of slide_members(), so a line leads straight to an element
  // for get().
  json::Value annotated(const PageSet& pages) override {
    std::string out;
    const std::vector<std::string> slides = slide_parts();
    for (std::size_t i = 0; i < slides.size(); ++i) {
      if (!pages.contains(i + 1)) continue;
      out += fmt::format("=== Slide {} ===\n", i + 1);
      for (const SlideMember& m : slide_members(shape_tree(package_.read(slides[i])))) {
        const std::string at = fmt::format("/slide[{}]/{}[{}]", i + 1, m.kind, m.index);
        if (m.kind == "shape") {
          const std::string text =
              flattened(joined_nonempty(body_paragraphs(child_local(m.node, "txBody")), " "));
          // The kind after the arrow comes from shape_kind(); shapes with no text get an extra
          // mark, as do empty cells below.
          out += fmt::format("  {}: [{}] → {}{}\n", at, text, shape_kind(m.node),
                             text.empty() ? " ⚿ empty" : "");
        } else if (m.kind == "table") {
          std::size_t nr = 0;
          for (pugi::xml_node tr : m.node.children()) {
            if (local_name(tr.name()) != "tr") continue;
            ++nr;
            std::size_t nc = 0;
            for (pugi::xml_node tc : tr.children()) {
              if (local_name(tc.name()) != "tc") continue;
              const std::string text = flattened(
                  joined_nonempty(body_paragraphs(child_local(tc, "txBody")), " "));
              out += fmt::format("  {}/tr[{}]/tc[{}]: [{}] → cell{}\n", at, nr, ++nc, text,
                                 text.empty() ? " ⚿ empty" : "");
            }
          }
        } else {
          out += fmt::format("  {}: [{}] → picture\n", at, shape_name(m.node));
        }
      }
    }
    return json::Value(out);
  }

  // `depth` is the number of levels below the element to include; 0 gives the element alone. "/"
  // describes the presentation, one step a slide, two a member, and further steps descend into the
  // member's own XML.
  json::Value get(std::string_view path, int depth) override {
    const auto nothing = [&] { return ToolError(fmt::format("no element at {}", path)); };
    const auto steps = split_path(path);
    if (!steps) throw nothing();
    const std::vector<std::string> slides = slide_parts();
    if (steps->empty()) {
      json::Object o;
      o.set("type", "presentation");
      o.set("path", "/");
      o.set("slides", static_cast<std::int64_t>(slides.size()));
      if (depth > 0) {
        json::Array children;
        for (std::size_t i = 0; i < slides.size(); ++i)
          children.push_back(slide_object(slides[i], i + 1, depth - 1));
        o.set("children", std::move(children));
      }
      return json::Value(std::move(o));
    }
    const std::vector<PathStep>& s = *steps;
    if (s[0].name != "slide" || s[0].index == 0 || s[0].index > slides.size()) throw nothing();
    if (s.size() == 1) return slide_object(slides[s[0].index - 1], s[0].index, depth);
    // The member's index must be written out: without one it is 0, which matches no member, as
    // they count from 1. The steps after it default to 1.
    const std::string base = fmt::format("/slide[{}]/{}[{}]", s[0].index, s[1].name, s[1].index);
    for (const SlideMember& m : slide_members(shape_tree(package_.read(slides[s[0].index - 1])))) {
      if (m.kind != s[1].name || m.index != s[1].index) continue;
      pugi::xml_node node = m.node;
      std::string at = base;
      for (std::size_t i = 2; i < s.size(); ++i) {
        // A shape's and a cell's paragraphs sit in their text body.
        pugi::xml_node parent = s[i].name == "p" ? child_local(node, "txBody") : node;
        node = nth_child(parent, s[i].name, s[i].index ? s[i].index : 1);
        if (!node) throw nothing();
        at += fmt::format("/{}[{}]", s[i].name, s[i].index ? s[i].index : 1);
      }
      return member_object(node, at, depth);
    }
    throw nothing();
  }

  // A shape, table or picture of a slide.
  std::string remove(std::string_view path) override {
    const auto steps = split_path(path);
    // Exactly two steps are taken, so a whole slide, a table row or a paragraph cannot be removed
    // this way.
    if (!steps || steps->size() != 2)
      throw ToolError(fmt::format("remove takes a shape, table or picture of a slide, not {}", path));
    const std::vector<PathStep>& s = *steps;
    const std::string part = slide_of(s, path);
    for (const SlideMember& m : slide_members(shape_tree(package_.read(part)))) {
      if (m.kind != s[1].name || m.index != (s[1].index ? s[1].index : 1)) continue;
      package_.edit(part);
      // Removes the member's element in the shape tree; for a table this takes the surrounding
      // frame along with the a:tbl.
      m.element.parent().remove_child(m.element);
      return std::string(path);
    }
    throw ToolError(fmt::format("no element at {}", path));
  }

  // Slides change their order in the presentation; shapes, tables and pictures their stacking
  // order on their own slide (their pictures' and charts' relationships belong to it).
  std::string move(std::string_view path, Place place, std::string_view anchor) override {
    // Both ends are resolved and checked before anything is changed, so a wrong anchor leaves the
    // package unedited.
    const Movable a = movable(path), b = movable(anchor);
    check_pair(a, b, path, anchor);
    // One edit covers both nodes, because check_pair() has made sure that they lie in the same
    // part.
    package_.edit(a.part);
    if (place == Place::Before)
      b.node.parent().insert_move_before(a.node, b.node);
    else
      b.node.parent().insert_move_after(a.node, b.node);
    // Computed after the move, so the answer is the new path: moving /slide[1] behind /slide[3]
    // gives /slide[3].
    return path_of(a);
  }

  void swap(std::string_view first, std::string_view second) override {
    const Movable a = movable(first), b = movable(second);
    check_pair(a, b, first, second);
    package_.edit(a.part);
    swap_nodes(a.node, b.node);
  }

  // What move() and swap() work on. Slide number 0 marks an entry of the slide list, and
  // check_pair() and path_of() use it to tell the two cases apart.
  struct Movable {
    pugi::xml_node node;  // p:sldId, or the member's element in the shape tree
    std::string part;     // the part holding it
    std::size_t slide = 0;  // for a member, its slide's number
  };

  // Resolves a path of one or two steps. A slide needs its number, while a member without one
  // counts as the first of its kind.
  Movable movable(std::string_view path) {
    const auto steps = split_path(path);
    const auto nothing = [&] { return ToolError(fmt::format("no element at {}", path)); };
    if (!steps || steps->empty() || steps->size() > 2) throw nothing();
    const std::vector<PathStep>& s = *steps;
    const std::string part = slide_of(s, path);
    // A slide is moved through its entry in the presentation part; the slide's own part is not
    // touched.
    if (s.size() == 1) return {slide_id_of(part), package_.main_part(), 0};
    for (const SlideMember& m : slide_members(shape_tree(package_.read(part))))
      if (m.kind == s[1].name && m.index == (s[1].index ? s[1].index : 1))
        return {m.element, part, s[0].index};
    throw nothing();
  }

  // Goes from a slide's part back to its list entry: the relationship must have the entry's id and
  // the part as its target.
  pugi::xml_node slide_id_of(const std::string& part) {
    const std::string& pres = package_.main_part();
    const std::vector<PartRelationship> rels = package_.relationships(pres);
    for (pugi::xml_node id : child_local(package_.read(pres).document_element(), "sldIdLst").children())
      for (const PartRelationship& r : rels)
        if (r.id == id.attribute("r:id").value() && r.target == part) return id;
    throw ToolError(fmt::format("no slide entry for {}", part));
  }

  static void check_pair(const Movable& a, const Movable& b, std::string_view pa,
                         std::string_view pb) {
    // Refuses a mixed pair such as /slide[1] with /slide[2]/shape[1], whose nodes belong to
    // different parents in different parts.
    if ((a.slide == 0) != (b.slide == 0))
      throw ToolError(fmt::format("{} and {} are not both slides or both members of a slide", pa, pb));
    if (a.node == b.node) throw ToolError(fmt::format("{} and {} are the same element", pa, pb));
    if (a.slide != 0 && a.part != b.part)
      throw ToolError(fmt::format("{} and {} are on different slides: a shape stays on its slide", pa, pb));
  }

  std::string path_of(const Movable& m) {
    if (m.slide == 0) {
      const std::vector<std::string> slides = slide_parts();
      std::size_t n = 1;
      // Counts element siblings, so comments or other nodes in the slide list do not raise the
      // number.
      for (pugi::xml_node id = m.node.previous_sibling(); id; id = id.previous_sibling())
        n += id.type() == pugi::node_element;
      return fmt::format("/slide[{}]", n <= slides.size() ? n : slides.size());
    }
    // Found again by node identity, because the move has changed the indexes that the path started
    // with.
    for (const SlideMember& member : slide_members(shape_tree(package_.read(m.part))))
      if (member.element == m.node)
        return fmt::format("/slide[{}]/{}[{}]", m.slide, member.kind, member.index);
    return {};
  }

  // The text is replaced before the format is applied, so that the format lands on the new runs;
  // in the other order it would be set on runs that are about to go.
  std::string set(std::string_view path, const json::Value& props) override {
    const SetProps parsed = parse_set_props(props, Target::Paragraph);
    pugi::xml_node p = find_paragraph(path);
    if (const std::optional<std::string> t = paragraph_text_of(parsed)) replace_text(p, *t);
    apply_format(p, parsed.format);
    return std::string(path);
  }

  std::string add(std::string_view parent, std::string_view type,
                  const json::Value& props) override {
    // Null props are accepted and leave the defaults in place. Any other value that is not an
    // object is refused before a slide or shape is started.
    if (!props.is_object() && !props.is_null()) throw ToolError("props must be an object");
    if (type == "slide") {
      if (parent != "/") throw ToolError(fmt::format("a slide is added to \"/\", not {}", parent));
      return add_slide(props);
    }
    if (type == "shape") return add_shape(parent, props);
    throw ToolError(fmt::format("add {} is not supported for a presentation", type));
  }

 private:
  // `number` is the slide's place in the list. The member count is given at every depth; the
  // members themselves are included from depth 1 on.
  json::Value slide_object(const std::string& part, std::size_t number, int depth) {
    const std::string at = fmt::format("/slide[{}]", number);
    json::Object o;
    o.set("type", "slide");
    o.set("path", at);
    const std::vector<SlideMember> members = slide_members(shape_tree(package_.read(part)));
    o.set("members", static_cast<std::int64_t>(members.size()));
    if (depth > 0) {
      json::Array children;
      for (const SlideMember& m : members)
        children.push_back(
            member_object(m.node, fmt::format("{}/{}[{}]", at, m.kind, m.index), depth - 1));
      o.set("children", std::move(children));
    }
    return json::Value(std::move(o));
  }

  // Describes one node by its local name and calls itself for the children with one level less.
  // `at` is the node's own path, to which the children's steps are added.
  json::Value member_object(pugi::xml_node node, const std::string& at, int depth) {
    const std::string_view n = local_name(node.name());
    json::Object o;
    o.set("path", at);
    // Called with `depth` above 0 in each branch, which is what ends the recursion. The numbers
    // match those of nth_child(), so a child's path can be given back to get().
    const auto list = [&](pugi::xml_node parent, std::string_view local) {
      json::Array children;
      std::size_t k = 0;
      for (pugi::xml_node c : parent.children())
        if (local_name(c.name()) == local)
          children.push_back(member_object(c, fmt::format("{}/{}[{}]", at, local, ++k), depth - 1));
      return children;
    };
    if (n == "sp") {
      o.set("type", "shape");
      o.set("name", shape_name(node));
      o.set("kind", shape_kind(node));
      o.set("text", joined_nonempty(body_paragraphs(child_local(node, "txBody")), "\n"));
      if (depth > 0) o.set("children", list(child_local(node, "txBody"), "p"));
    } else if (n == "pic") {
      o.set("type", "picture");
      o.set("name", shape_name(node));
    } else if (n == "tbl" || n == "tr") {
      // Counts cells when the node is a row, and is then stored under "cells".
      std::size_t rows = 0;
      for (pugi::xml_node c : node.children()) rows += local_name(c.name()) == (n == "tbl" ? "tr" : "tc");
      o.set("type", n == "tbl" ? "table" : "row");
      o.set(n == "tbl" ? "rows" : "cells", static_cast<std::int64_t>(rows));
      if (depth > 0) o.set("children", list(node, n == "tbl" ? "tr" : "tc"));
    } else if (n == "tc") {
      o.set("type", "cell");
      o.set("text", joined_nonempty(body_paragraphs(child_local(node, "txBody")), "\n"));
      if (depth > 0) o.set("children", list(child_local(node, "txBody"), "p"));
    } else if (n == "p") {
      o.set("type", "paragraph");
      o.set("text", paragraph_text(node));
    } else {
      // get() can reach other elements by name: /slide[1]/shape[1]/spPr gives an object with the
      // type "spPr" and its path.
      o.set("type", std::string(n));
    }
    return json::Value(std::move(o));
  }

  // A slide with no shape tree yields an empty node, which the callers walk as a slide without
  // members.
  static pugi::xml_node shape_tree(const pugi::xml_document& slide) {
    return child_local(child_local(slide.document_element(), "cSld"), "spTree");
  }

  // The parts of the slides in list order; a path's slide number is an index into this result plus
  // one. Entries whose relationship is missing, external or without a part are left out and take
  // no number, so ids rId2, rId9 and rId3 with no rId9 give two slides.
  std::vector<std::string> slide_parts() {
    const std::string& pres = package_.main_part();
    const std::vector<PartRelationship> rels = package_.relationships(pres);
    std::vector<std::string> out;
    pugi::xml_node list = child_local(package_.read(pres).document_element(), "sldIdLst");
    std::size_t listed = 0;
    // The entries are counted and checked before any of them is looked up.
    for (pugi::xml_node id : list.children()) listed += id.type() == pugi::node_element;
    Package::check_listed_count(listed);
    // Saves a search through all relationships for every slide. The keys are views and the values
    // pointers into `rels`, so that vector must stay unchanged while the map is in use.
    std::unordered_multimap<std::string_view, const PartRelationship*> by_id;
    for (const PartRelationship& r : rels) by_id.emplace(r.id, &r);
    for (pugi::xml_node id : list.children()) {
      const auto [from, to] = by_id.equal_range(id.attribute("r:id").value());
      for (auto it = from; it != to; ++it)
        if (!it->second->external && package_.has_part(it->second->target))
          out.push_back(it->second->target);
    }
    return out;
  }

  // The slide of a path's first step; throws when there is none.
  std::string slide_of(const std::vector<PathStep>& steps, std::string_view path) {
    const std::vector<std::string> slides = slide_parts();
    // An index of 0 means that the step had no number, so "/slide" is refused and no first slide
    // is assumed.
    if (steps.empty() || steps[0].name != "slide" || steps[0].index == 0 ||
        steps[0].index > slides.size())
      throw ToolError(fmt::format("no slide at {}", path));
    return slides[steps[0].index - 1];
  }

  // Accepts two forms, /slide[i]/shape[j]/p[k] and /slide[i]/table[j]/tr[r]/tc[c]/p[k], with every
  // index written out. These are the paths that query() answers with.
  pugi::xml_node find_paragraph(std::string_view path) {
    const auto steps = split_path(path);
    const auto nothing = [&] { return ToolError(fmt::format("no paragraph at {}", path)); };
    if (!steps) throw nothing();
    const std::string part = slide_of(*steps, path);
    pugi::xml_node tree = shape_tree(package_.read(part));
    const std::vector<PathStep>& s = *steps;
    // The filter is tested before the counter moves, so rejected elements take no number.
    const auto nth_where = [&](std::string_view local, std::size_t index, auto&& keep) {
      std::size_t seen = 0;
      for (pugi::xml_node c = tree.first_child(); c; c = c.next_sibling())
        if (local_name(c.name()) == local && keep(c) && ++seen == index) return c;
      return pugi::xml_node();
    };
    pugi::xml_node body;
    if (s.size() == 3 && s[1].name == "shape" && s[2].name == "p" && s[1].index && s[2].index) {
      body = child_local(nth_where("sp", s[1].index, [](pugi::xml_node) { return true; }),
                         "txBody");
    } else if (s.size() == 5 && s[1].name == "table" && s[2].name == "tr" && s[3].name == "tc" &&
               s[4].name == "p" && s[1].index && s[2].index && s[3].index && s[4].index) {
      // Frames without a table are not counted, as in slide_members().
      pugi::xml_node frame = nth_where("graphicFrame", s[1].index,
                                       [](pugi::xml_node c) { return bool(table_of(c)); });
      pugi::xml_node tc = nth_child(nth_child(table_of(frame), "tr", s[2].index), "tc", s[3].index);
      body = child_local(tc, "txBody");
    } else {
      throw nothing();
    }
    pugi::xml_node p = nth_child(body, "p", s.back().index);
    if (!p) throw nothing();
    package_.edit(part);  // the slide counts as edited only once the paragraph exists
    return p;
  }

  // Rebuilds the paragraph's runs from `text` and gives them the properties of the old first run.
  // Paragraph properties and endParaRPr stay as they were.
  void replace_text(pugi::xml_node p, std::string_view text) {
    pugi::xml_node props = child_local(child_local(p, "r"), "rPr");
    pugi::xml_node kept_props;
    // The copy hangs at the end of the paragraph's parent for a while, because removing the first
    // run destroys the original. It has to be taken out again at the end.
    if (props) kept_props = p.parent().append_copy(props);  // parked while the runs go
    for (pugi::xml_node c = p.first_child(); c;) {
      // Read before the removal, since a removed node no longer leads to its sibling.
      pugi::xml_node next = c.next_sibling();
      const std::string_view n = local_name(c.name());
      if (n == "r" || n == "br" || n == "fld") p.remove_child(c);
      c = next;
    }
    // New runs go in front of endParaRPr, which the schema wants as the last child of the
    // paragraph.
    pugi::xml_node end = child_local(p, "endParaRPr");
    const auto add = [&](std::string_view local) {
      const std::string name = qualified_like(p, local);
      pugi::xml_node n = end ? p.insert_child_before(name.c_str(), end) : p.append_child(name.c_str());
      // Line breaks get the copied properties as well as runs, so a blank line keeps the height of
      // the old text.
      if (kept_props) n.append_copy(kept_props);
      return n;
    };
    // Splits at newlines and drops a carriage return before each. "a\r\n\nb" becomes a run, two
    // breaks and a run; an empty text leaves the paragraph with no run at all.
    std::size_t at = 0;
    while (true) {
      std::size_t nl = text.find('\n', at);
      std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!line.empty()) {
        pugi::xml_node r = add("r");
        r.append_child(qualified_like(p, "t").c_str()).text().set(std::string(line).c_str());
      }
      if (nl == std::string_view::npos) break;
      add("br");
      at = nl + 1;
    }
    if (kept_props) p.parent().remove_child(kept_props);
  }

  void apply_format(pugi::xml_node p, const Format& f) {
    if (f.empty()) return;
    if (f.alignment || f.line_spacing) {
      pugi::xml_node ppr = ensure_child(p, "pPr", kFirst);
      if (f.alignment) {
        // Indexed by the numeric value of the alignment, so the order here must follow the order
        // of that enumeration.
        static constexpr const char* kAlgn[] = {"l", "ctr", "r", "just"};
        set_attr(ppr, "algn", kAlgn[static_cast<int>(*f.alignment)]);
      }
      if (f.line_spacing) {
        // The old content is cleared first, because line spacing holds either a percentage or a
        // point value, not both.
        pugi::xml_node spc = ensure_child(ppr, "lnSpc", kParaPropsOrder);
        while (spc.first_child()) spc.remove_child(spc.first_child());
        // Spacing is in thousandths of a percent: 1.5 lines become 150000.
        spc.append_child(qualified_like(spc, "spcPct").c_str()).append_attribute("val") =
            std::to_string(std::lround(*f.line_spacing * 100000)).c_str();
      }
    }
    if (!f.font_size && !f.font_color) return;
    // Size and colour go on the runs, breaks and fields, creating rPr where it is missing.
    // endParaRPr is already a set of run properties and is taken directly; it is not created when
    // absent.
    std::vector<pugi::xml_node> targets;
    for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
      const std::string_view n = local_name(c.name());
      if (n == "r" || n == "br" || n == "fld") targets.push_back(ensure_child(c, "rPr", kFirst));
      if (n == "endParaRPr") targets.push_back(c);
    }
    for (pugi::xml_node rpr : targets) {
      if (f.font_size) {
        // In hundredths of a point: 12.5 becomes 1250.
        set_attr(rpr, "sz", std::to_string(std::lround(*f.font_size * 100)).c_str());
      }
      if (f.font_color) {
        // Run properties may hold one kind of fill, so whichever is there goes before the solid
        // one is put in its place in the order.
        for (std::string_view fill :
             {"noFill", "solidFill", "gradFill", "blipFill", "pattFill", "grpFill"})
          while (pugi::xml_node old = child_local(rpr, fill)) rpr.remove_child(old);
        pugi::xml_node solid = insert_ordered(rpr, "solidFill", kRunPropsOrder);
        solid.append_child(qualified_like(solid, "srgbClr").c_str()).append_attribute("val") =
            f.font_color->c_str();
      }
    }
  }

  // Gathers the layouts of each slide master in relationship order. An empty name picks the first;
  // otherwise the name or the type has to match, ignoring case.
  std::string layout_named(std::string_view wanted) {
    const std::string want = base::to_lower(wanted);
    std::vector<std::string> layouts;
    for (const PartRelationship& m : package_.relationships(package_.main_part())) {
      if (m.type != std::string(kRelBase) + "slideMaster" || m.external) continue;
      for (const PartRelationship& l : package_.relationships(m.target))
        if (l.type == std::string(kRelBase) + "slideLayout" && package_.has_part(l.target))
          layouts.push_back(l.target);
    }
    if (layouts.empty()) throw ToolError("the presentation has no slide layout");
    if (want.empty()) return layouts.front();
    for (const std::string& part : layouts) {
      pugi::xml_node root = package_.read(part).document_element();
      const std::string name = base::to_lower(child_local(root, "cSld").attribute("name").value());
      const std::string type = base::to_lower(root.attribute("type").value());
      if (name == want || type == want) return part;
    }
    throw ToolError(fmt::format("no slide layout named {}", wanted));
  }

  std::string add_slide(const json::Value& props) {
    std::string layout_name, background;
    if (props.is_object()) {
      for (const auto& [key, v] : props.as_object()) {
        // A value that cannot be read as text fails both conditions below and ends in the "unknown
        // property" message.
        const std::optional<std::string> t = text_of(v);
        if (key == "layout" && t) {
          layout_name = *t;
        } else if (key == "background" && t) {
          const std::optional<std::string> rgb = parse_color(*t);
          if (!rgb) throw ToolError(fmt::format("invalid background: {}", *t));
          background = *rgb;
        } else {
          throw ToolError(fmt::format("unknown property {}", key.as_string()));
        }
      }
    }
    const std::string layout = layout_named(layout_name);
    // Taken before the slide is listed, so count + 1 is its number in the returned path.
    const std::size_t count = slide_parts().size();
    // The search for a file name starts above the number of slides: with 3 slides and slide4.xml
    // already taken, the part is slide5.xml, although the path answered is /slide[4].
    std::size_t n = count + 1;
    while (package_.has_part(fmt::format("ppt/slides/slide{}.xml", n))) ++n;
    const std::string part = fmt::format("ppt/slides/slide{}.xml", n);
    const std::string bg =
        background.empty()
            ? std::string()
            : fmt::format("<p:bg><p:bgPr>{}<a:effectLst/></p:bgPr></p:bg>", solid_fill_xml(background));
    // The new slide has an empty shape tree: the layout's placeholders are not copied. The tree's
    // own entry takes id 1, so the first shape added gets 2.
    package_.put(
        part,
        fmt::format(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
            "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
            "<p:cSld>{}<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/>"
            "<p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" "
            "cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm>"
            "</p:grpSpPr></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>"
            "</p:sld>",
            bg),
        kSlideType);
    // Two links are needed: the slide names its layout, and the presentation names the slide,
    // whose relationship id goes into the list entry below.
    package_.add_relationship(part, std::string(kRelBase) + "slideLayout", layout);
    const std::string rid =
        package_.add_relationship(package_.main_part(), std::string(kRelBase) + "slide", part);
    pugi::xml_node pres = package_.edit(package_.main_part()).document_element();
    pugi::xml_node list = ensure_child(pres, "sldIdLst", kPresentationOrder);
    // PresentationML starts slide ids at 256. With 256 and 259 in the list, the next is 260.
    unsigned long long next_id = 256;
    for (pugi::xml_node id : list.children())
      next_id = std::max(next_id, id.attribute("id").as_ullong() + 1);
    // Appended at the end, so the new slide is the last one; move() can place it elsewhere.
    pugi::xml_node entry = list.append_child(qualified_like(list, "sldId").c_str());
    entry.append_attribute("id") = std::to_string(next_id).c_str();
    entry.append_attribute("r:id") = rid.c_str();
    return fmt::format("/slide[{}]", count + 1);
  }

  // Reads the properties, builds the shape as XML text and appends it to the slide's tree. Every
  // property is checked before the slide is touched.
  std::string add_shape(std::string_view parent, const json::Value& props) {
    const auto steps = split_path(parent);
    if (!steps || steps->size() != 1) throw ToolError(fmt::format("no slide at {}", parent));
    const std::string part = slide_of(*steps, parent);
    // An empty fill or line means that the property was not given, which differs from "none".
    std::string preset = "rect", text, color, fill, line;
    std::int64_t x = 0, y = 0, cx = 0, cy = 0;
    double size = 18;
    bool bold = false;
    if (props.is_object()) {
      for (const auto& [key, v] : props.as_object()) {
        const std::optional<std::string> t = text_of(v);
        if (!t) throw ToolError(fmt::format("invalid {}", key.as_string()));
        // "none" is accepted for fill and line; text always needs a real colour.
        const auto color_of = [&, &key = key](bool none_allowed) {
          if (none_allowed && base::ascii_lower(*t) == "none") return std::string("none");
          const std::optional<std::string> rgb = parse_color(*t);
          if (!rgb) throw ToolError(fmt::format("invalid {}: {}", key.as_string(), *t));
          return *rgb;
        };
        const auto length = [&, &key = key] {
          const std::optional<std::int64_t> emu = parse_length_emu(*t);
          if (!emu) throw ToolError(fmt::format("invalid {}: {}", key.as_string(), *t));
          return *emu;
        };
        if (key == "preset") {
          if (*t != "rect") throw ToolError(fmt::format("unsupported preset {}", *t));
          preset = *t;
        } else if (key == "text") {
          text = *t;
        } else if (key == "x") {
          x = length();
        } else if (key == "y") {
          y = length();
        } else if (key == "width") {
          cx = length();
        } else if (key == "height") {
          cy = length();
        } else if (key == "size") {
          const std::optional<double> s = number_of(v);
          // The limits are in points and become 100 to 400000 in the hundredths that the file
          // stores.
          if (!s || !std::isfinite(*s) || *s < 1 || *s > 4000)
            throw ToolError(fmt::format("invalid size: {}", *t));
          size = *s;
        } else if (key == "bold") {
          const std::string b = base::ascii_lower(*t);
          if (b != "true" && b != "false") throw ToolError(fmt::format("invalid bold: {}", *t));
          bold = b == "true";
        } else if (key == "color") {
          color = color_of(false);
        } else if (key == "fill") {
          fill = color_of(true);
        } else if (key == "line") {
          line = color_of(true);
        } else {
          throw ToolError(fmt::format("unknown property {}", key.as_string()));
        }
      }
    }
    // edit() comes after the property loop, so an invalid value throws while the slide still
    // counts as unedited.
    pugi::xml_node tree = shape_tree(package_.edit(part));
    // One above the largest id in the tree, including shapes nested in groups.
    unsigned long long id = 1;
    for (pugi::xpath_node n : tree.select_nodes(".//*[local-name()='cNvPr']"))
      id = std::max(id, n.node().attribute("id").as_ullong() + 1);
    const std::string run_props = fmt::format(
        "<a:rPr lang=\"en-US\" sz=\"{}\"{} dirty=\"0\">{}</a:rPr>", std::lround(size * 100),
        bold ? " b=\"1\"" : "", color.empty() ? std::string() : solid_fill_xml(color));
    std::string paragraphs;
    std::size_t at = 0;
    while (true) {
      const std::size_t nl = text.find('\n', at);
      std::string_view l = std::string_view(text).substr(at, nl == std::string::npos ? nl : nl - at);
      if (l.ends_with('\r')) l.remove_suffix(1);
      // An empty line has no run to carry the size, so endParaRPr does, and the blank line keeps
      // its height. With no text at all the loop still runs once and gives the one paragraph that
      // a text body must have.
      if (l.empty())
        paragraphs += fmt::format("<a:p><a:endParaRPr lang=\"en-US\" sz=\"{}\" dirty=\"0\"/></a:p>",
                                  std::lround(size * 100));
      else
        paragraphs += fmt::format("<a:p><a:r>{}<a:t>{}</a:t></a:r></a:p>", run_props,
                                  base::escape_markup(l));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    // "none" writes an explicit noFill. When a property was not given, this is not called and the
    // element is left out of the shape.
    const auto paint = [](const std::string& c) {
      return c == "none" ? std::string("<a:noFill/>") : solid_fill_xml(c);
    };
    const std::string xml = fmt::format(
        "<p:sp><p:nvSpPr><p:cNvPr id=\"{0}\" name=\"TextBox {0}\"/><p:cNvSpPr txBox=\"1\"/>"
        "<p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"{1}\" y=\"{2}\"/><a:ext cx=\"{3}\" "
        "cy=\"{4}\"/></a:xfrm><a:prstGeom prst=\"{5}\"><a:avLst/></a:prstGeom>{6}{7}</p:spPr>"
        "<p:txBody><a:bodyPr wrap=\"square\" rtlCol=\"0\"/><a:lstStyle/>{8}</p:txBody></p:sp>",
        id, x, y, cx, cy, preset, fill.empty() ? std::string() : paint(fill),
        line.empty() ? std::string() : "<a:ln>" + paint(line) + "</a:ln>", paragraphs);
    const pugi::xml_parse_result ok =
        tree.append_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!ok) throw ToolError(fmt::format("shape: {}", ok.description()));
    // The new shape was appended last, so the number of shapes among the tree's direct children is
    // its index, counted as slide_members() does.
    std::size_t shapes = 0;
    for (pugi::xml_node c : tree.children())
      if (local_name(c.name()) == "sp") ++shapes;
    return fmt::format("{}/shape[{}]", parent, shapes);
  }

  // Kept by reference, so the package must outlive the editor.
  Package& package_;
};

}  // namespace

// The editor class is local to this source, so callers get it through the Editor interface alone.
std::unique_ptr<Editor> make_powerpoint_editor(Package& package) {
  return std::make_unique<PowerPointEditor>(package);
}

}  // namespace tallow::ploverkit
