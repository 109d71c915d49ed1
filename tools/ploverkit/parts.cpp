/*
 * Adds a header, footer or chart part to an Office package and places a reference to it in the
 * part that shows it. add_part() picks the routine from the type and the document's kind. The
 * routines share one path: check the parent, put the new part under a free name, add a
 * relationship from the showing part, then write XML that carries the relationship's id. A sheet
 * has one more part in between, the drawing that holds the chart's anchor. The answer pairs the
 * path of the showing element with the new part's name.
 */
#include "parts.h"

#include <fmt/format.h>

#include "docparse/xml.h"
#include "paths.h"
#include "raw.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

// prefix_for() compares namespaces with a root's declarations character by character, and the
// templates below write the same constants, so both sides must keep using one spelling.
constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kSheetDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr std::string_view kWordDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kSlideNs = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kChartType =
    "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
constexpr std::string_view kDrawingType =
    "application/vnd.openxmlformats-officedocument.drawing+xml";

// The prefix the part's root declares for `ns` ("w"), declaring `fallback` when none does.
std::string prefix_for(pugi::xml_node root, std::string_view ns, std::string_view fallback) {
  // Looks at declarations that have a prefix: "xmlns:w" loses its first six characters and gives
  // "w". A default declaration, plain xmlns, does not match, because callers put the answer in
  // front of a colon.
  for (pugi::xml_attribute a : root.attributes()) {
    const std::string_view name = a.name();
    if (name.starts_with("xmlns:") && a.value() == ns) return std::string(name.substr(6));
  }
  // This changes the root, so callers come here after package.edit() on the part.
  root.append_attribute(fmt::format("xmlns:{}", fallback).c_str()) = std::string(ns).c_str();
  return std::string(fallback);
}

// A new header or footer part, referenced from the body's last section.
AddedPart add_header_footer(Package& package, std::string_view parent, std::string_view type) {
  if (package.kind() != DocKind::Word)
    throw ToolError(fmt::format("a {} is added to a Word document", type));
  if (!parent.empty() && parent != "/" && parent != "/body")
    throw ToolError(fmt::format("a {} belongs to the document's section: its parent is /body, not {}",
                                type, parent));
  // root and body come from read() and are still used after the edit() call below, so the code
  // counts on edit() keeping the same tree in place.
  pugi::xml_node root = package.read(package.main_part()).document_element();
  pugi::xml_node body = child_local(root, "body");
  if (!body) throw ToolError("the document has no body");
  // Walks the body's direct children and keeps the last sectPr. One inside a paragraph's
  // properties, which closes an earlier section, is not reached.
  pugi::xml_node sect;
  for (pugi::xml_node c : body.children())
    if (local_name(c.name()) == "sectPr") sect = c;
  // "header" gives "headerReference". A reference of type "default" blocks the addition; one for
  // first or even pages does not.
  const std::string reference = std::string(type) + "Reference";
  if (sect) {
    for (pugi::xml_node c : sect.children())
      if (local_name(c.name()) == reference &&
          std::string_view(prefixed_attr(c, "type").value()) == "default")
        throw ToolError(fmt::format("the section already has a {}", type));
  }

  // The root element's name differs from the type. add_part() lets just "header" and "footer"
  // through, so the second branch means a footer.
  const std::string tag = type == "header" ? "hdr" : "ftr";
  // Counts up from 1 to the first unused name: with header1.xml and header3.xml present, the new
  // part is header2.xml.
  std::size_t n = 1;
  while (package.has_part(fmt::format("word/{}{}.xml", type, n))) ++n;
  const std::string name = fmt::format("word/{}{}.xml", type, n);
  package.put(name,
              fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<w:{0} xmlns:w=\"{1}\" xmlns:r=\"{2}\"><w:p/></w:{0}>",
                          tag, kWordNs, kRelNs),
              fmt::format("application/vnd.openxmlformats-officedocument.wordprocessingml.{}+xml", type));
  // The relationship starts at the main part because the section that refers to the new part lives
  // there. The returned id goes into the reference's r:id.
  const std::string id = package.add_relationship(
      package.main_part(), fmt::format("{}/{}", kRelNs, type), name);

  package.edit(package.main_part());
  const std::string w = prefix_for(root, kWordNs, "w");
  const std::string r = prefix_for(root, kRelNs, "r");
  // A body without a sectPr gets one as its last child, the place WordprocessingML gives the final
  // section.
  if (!sect) sect = body.append_child(fmt::format("{}:sectPr", w).c_str());
  // References open the section's properties, ahead of its page settings.
  pugi::xml_node ref = sect.prepend_child(fmt::format("{}:{}", w, reference).c_str());
  // Both attributes need their prefix: the type belongs to the word-processing namespace, the id
  // to the relationships namespace, and a document may bind either to another prefix than the
  // usual one.
  ref.append_attribute(fmt::format("{}:type", w).c_str()) = "default";
  ref.append_attribute(fmt::format("{}:id", r).c_str()) = id.c_str();
  // The size is taken after the relationship was added, so the new part is counted: with one
  // header there before, the path is /header[2].
  return {fmt::format("/{}[{}]", type, package.related_parts(type).size()), name};
}

// The first free name "{folder}{stem}N.xml".
std::string free_name(Package& package, std::string_view folder, std::string_view stem) {
  // Gaps are filled here too. The folder must end in a slash, since nothing is put between it and
  // the stem.
  std::size_t n = 1;
  while (package.has_part(fmt::format("{}{}{}.xml", folder, stem, n))) ++n;
  return fmt::format("{}{}{}.xml", folder, stem, n);
}

// An empty clustered column chart: axes and gridlines, no series (they are added by raw-set).
std::string chart_xml() {
  // The two axis ids tie the pieces together: barChart names both, and each axis gives its own id
  // in axId and the other's in crossAx. Changing one of them means changing it in these three
  // places.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<c:chartSpace xmlns:c=\"{}\" xmlns:a=\"{}\" xmlns:r=\"{}\"><c:roundedCorners val=\"0\"/>"
      "<c:chart><c:autoTitleDeleted val=\"1\"/><c:plotArea><c:layout/><c:barChart>"
      "<c:barDir val=\"col\"/><c:grouping val=\"clustered\"/><c:varyColors val=\"0\"/>"
      "<c:gapWidth val=\"150\"/><c:axId val=\"111111111\"/><c:axId val=\"222222222\"/></c:barChart>"
      "<c:catAx><c:axId val=\"111111111\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
      "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:numFmt formatCode=\"General\" "
      "sourceLinked=\"1\"/>"
      "<c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/><c:tickLblPos val=\"nextTo\"/>"
      "<c:crossAx val=\"222222222\"/><c:crosses val=\"autoZero\"/><c:auto val=\"1\"/>"
      "<c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/><c:noMultiLvlLbl val=\"0\"/></c:catAx>"
      "<c:valAx><c:axId val=\"222222222\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
      "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:majorGridlines/>"
      "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/><c:majorTickMark val=\"out\"/>"
      "<c:minorTickMark val=\"none\"/><c:tickLblPos val=\"nextTo\"/><c:crossAx val=\"111111111\"/>"
      "<c:crosses val=\"autoZero\"/><c:crossBetween val=\"between\"/></c:valAx></c:plotArea>"
      "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/></c:chart></c:chartSpace>",
      kChartNs, kDrawingNs, kRelNs);
}

// The graphic that shows chart relationship `id`, its namespaces declared on itself so that it
// fits under any prefixes of its part.
std::string chart_graphic(std::string_view id) {
  // The graphicData uri is the string charts_under() looks for, so a graphic made here is included
  // in the next count.
  return fmt::format(
      "<a:graphic xmlns:a=\"{}\"><a:graphicData uri=\"{}\"><c:chart xmlns:c=\"{}\" "
      "xmlns:r=\"{}\" r:id=\"{}\"/></a:graphicData></a:graphic>",
      kDrawingNs, kChartNs, kChartNs, kRelNs, id);
}

// One more than the largest value of attribute "id" on elements named `local` in `root`.
unsigned long long next_id(pugi::xml_node root, std::string_view local) {
  // A missing or non-numeric id reads as 0 and does not raise the maximum. Ids 1 and 4 give 5, and
  // no matching element gives 1. The search covers descendants at any depth, so ids inside groups
  // are respected.
  unsigned long long id = 0;
  const std::string xpath = fmt::format(".//*[local-name()='{}']", local);
  for (const pugi::xpath_node& n : root.select_nodes(xpath.c_str()))
    id = std::max(id, n.node().attribute("id").as_ullong());
  return id + 1;
}

// Parses `xml` into the end of `parent` and returns the first node that was added. Prefixes that
// the fragment does not declare itself must be in scope at `parent`.
pugi::xml_node append_xml(pugi::xml_node parent, const std::string& xml) {
  // Remembered before the append, because the first new node is the one after the old last child,
  // or the first child when the parent was empty.
  pugi::xml_node last = parent.last_child();
  if (!parent.append_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    throw ToolError("the new element does not parse");
  return last ? last.next_sibling() : parent.first_child();
}

// How many charts the graphic frames under `root` show.
std::size_t charts_under(pugi::xml_node root) {
  // The uri in this XPath must stay equal to kChartNs, which chart_graphic() writes. Charts nested
  // in groups are counted as well.
  return root
      .select_nodes(
          ".//*[local-name()='graphicData' and "
          "@uri='http://schemas.openxmlformats.org/drawingml/2006/chart']")
      .size();
}

// Stores an empty chart in `folder` and relates it to the part `from`. The answer is the
// relationship id and the part name joined by a newline, which callers split at the first newline.
std::string put_chart(Package& package, std::string_view folder, std::string_view from) {
  const std::string chart = free_name(package, folder, "chart");
  package.put(chart, chart_xml(), kChartType);
  return package.add_relationship(from, fmt::format("{}/chart", kRelNs), chart) + "\n" + chart;
}

// Appends a paragraph that holds the chart inline, then puts the section properties back behind
// it.
AddedPart chart_in_word(Package& package, std::string_view parent) {
  if (!parent.empty() && parent != "/" && parent != "/body")
    throw ToolError(
        fmt::format("a chart goes at the end of the body: its parent is /body, not {}", parent));
  const std::string& main = package.main_part();
  pugi::xml_node root = package.read(main).document_element();
  pugi::xml_node body = child_local(root, "body");
  if (!body) throw ToolError("the document has no body");
  const std::string made = put_chart(package, "word/charts/", main);
  const std::string id = made.substr(0, made.find('\n')), chart = made.substr(made.find('\n') + 1);
  package.edit(main);
  const std::string w = prefix_for(root, kWordNs, "w");
  // Drawing ids are shared by the pictures and charts of the document, so the new one goes above
  // the largest docPr id found anywhere in it.
  const unsigned long long doc_pr = next_id(root, "docPr");
  // About 15 by 9 cm, inline in a paragraph of its own.
  pugi::xml_node p = append_xml(
      body, fmt::format("<{0}:p><{0}:r><{0}:drawing><wp:inline xmlns:wp=\"{1}\" distT=\"0\" "
                        "distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"5486400\" "
                        "cy=\"3200400\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>"
                        "<wp:docPr id=\"{2}\" name=\"Chart {2}\"/><wp:cNvGraphicFramePr/>{3}"
                        "</wp:inline></{0}:drawing></{0}:r></{0}:p>",
                        w, kWordDrawingNs, doc_pr, chart_graphic(id)));
  // append_xml() put the paragraph behind the body's sectPr, which has to stay last. Moving the
  // sectPr after the paragraph restores that order; the loop then ends, as nothing follows the
  // moved node.
  for (pugi::xml_node c : body.children())
    if (local_name(c.name()) == "sectPr" && c != p) body.insert_move_after(c, p);
  // The path is worked out from the final position, so the step's number counts the paragraphs
  // that stand before the new one.
  return {path_below(body, "/body", p), chart};
}

// The drawing part of a sheet, made (with its relationship and reference) when it has none.
std::string drawing_of(Package& package, const std::string& sheet) {
  pugi::xml_node root = package.read(sheet).document_element();
  if (pugi::xml_node ref = child_local(root, "drawing")) {
    // On an unprefixed drawing element the lookup tries plain "id" and finds nothing for an
    // attribute written as r:id. The comparison below then falls back to "r:id".
    const std::string_view id = prefixed_attr(ref, "id").value();
    for (const PartRelationship& r : package.relationships(sheet))
      if (r.id == (id.empty() ? std::string_view(ref.attribute("r:id").value()) : id) &&
          !r.external && package.has_part(r.target))
        return r.target;
    // A reference that leads nowhere is an error. Making a second drawing would leave the sheet
    // with two drawing elements.
    throw ToolError(fmt::format("{}: its drawing reference reaches no part", sheet));
  }
  const std::string drawing = free_name(package, "xl/drawings/", "drawing");
  package.put(drawing,
              fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<xdr:wsDr xmlns:xdr=\"{}\" xmlns:a=\"{}\"/>",
                          kSheetDrawingNs, kDrawingNs),
              kDrawingType);
  const std::string id =
      package.add_relationship(sheet, fmt::format("{}/drawing", kRelNs), drawing);
  package.edit(sheet);
  const std::string r = prefix_for(root, kRelNs, "r");
  // The reference's place in the sheet: ahead of what the schema puts after it.
  static constexpr std::string_view kAfterDrawing[] = {
      "legacyDrawing", "legacyDrawingHF", "drawingHF",  "picture", "oleObjects",
      "controls",      "webPublishItems", "tableParts", "extLst"};
  // Stays empty when no child belongs after the drawing; the reference is then appended. With
  // pageMargins followed by tableParts, it lands between the two.
  pugi::xml_node before;
  for (pugi::xml_node c : root.children()) {
    const std::string_view n = local_name(c.name());
    if (std::find(std::begin(kAfterDrawing), std::end(kAfterDrawing), n) !=
        std::end(kAfterDrawing)) {
      before = c;
      break;
    }
  }
  // The name copies the prefix of the first child, or of the root when the sheet has no children,
  // so the new element matches its siblings.
  const std::string name =
      qualified_like(root.first_child() ? root.first_child() : root, "drawing");
  pugi::xml_node ref =
      before ? root.insert_child_before(name.c_str(), before) : root.append_child(name.c_str());
  ref.append_attribute(fmt::format("{}:id", r).c_str()) = id.c_str();
  return drawing;
}

AddedPart chart_on_sheet(Package& package, std::string_view parent) {
  // "/Sheet1" and "Sheet1" mean the same here. An empty parent or "/" selects the first sheet
  // listed in the workbook.
  std::string name(parent.starts_with('/') ? parent.substr(1) : parent);
  if (name.empty()) {
    pugi::xml_node sheets =
        child_local(package.read(package.main_part()).document_element(), "sheets");
    name = child_local(sheets, "sheet").attribute("name").value();
  }
  if (name.empty() || name.find('/') != std::string::npos)
    throw ToolError(
        fmt::format("a chart goes on a sheet: its parent is /{{sheet}}, not {}", parent));
  std::string sheet;
  try {
    // A failed lookup leaves `sheet` empty, so an unknown name and a part that is not a worksheet
    // end in the same message below.
    sheet = resolve_part(package, "/" + name);
  } catch (const ToolError&) {}
  if (sheet.empty() || local_name(package.read(sheet).document_element().name()) != "worksheet")
    throw ToolError(fmt::format("no sheet at /{}", name));
  const std::string drawing = drawing_of(package, sheet);
  const std::string made = put_chart(package, "xl/charts/", drawing);
  const std::string id = made.substr(0, made.find('\n')), chart = made.substr(made.find('\n') + 1);
  // Fetched after put_chart(). The two counts that follow must see the drawing before the new
  // anchor is added, or the row would be one chart too low.
  pugi::xml_node root = package.edit(drawing).document_element();
  // Each new chart 8 columns wide and 15 rows high, below the charts already there.
  const std::size_t row = 1 + 16 * charts_under(root);
  const unsigned long long shape = next_id(root, "cNvPr");
  append_xml(
      root,
      fmt::format("<xdr:twoCellAnchor xmlns:xdr=\"{0}\" xmlns:a=\"{1}\" editAs=\"oneCell\">"
                  "<xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{2}</xdr:row>"
                  "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>9</xdr:col>"
                  "<xdr:colOff>0</xdr:colOff><xdr:row>{3}</xdr:row><xdr:rowOff>0</xdr:rowOff>"
                  "</xdr:to><xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr>"
                  "<xdr:cNvPr id=\"{4}\" name=\"Chart {4}\"/><xdr:cNvGraphicFramePr/>"
                  "</xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" "
                  "cy=\"0\"/></xdr:xfrm>{5}</xdr:graphicFrame><xdr:clientData/>"
                  "</xdr:twoCellAnchor>",
                  kSheetDrawingNs, kDrawingNs, row, row + 15, shape, chart_graphic(id)));
  // Counted again after the append: the new chart is last in the drawing, so the total is its
  // number. The first chart spans rows 1 to 16 and the second 17 to 32, leaving one row between
  // them.
  return {fmt::format("/{}/chart[{}]", name, charts_under(root)), chart};
}

AddedPart chart_on_slide(Package& package, std::string_view parent) {
  // An empty parent does not start with a slash, so it gives no steps and the message shows
  // "(none)". "/slide" without a number is refused too, as its index is 0.
  const auto steps = split_path(parent);
  if (!steps || steps->size() != 1 || steps->front().name != "slide" || steps->front().index == 0)
    throw ToolError(fmt::format("a chart goes on a slide: its parent is /slide[N], not {}",
                                parent.empty() ? std::string_view("(none)") : parent));
  std::string slide;
  try {
    slide = resolve_part(package, parent);
  } catch (const ToolError&) {
    throw ToolError(fmt::format("no slide at {}", parent));
  }
  const std::string made = put_chart(package, "ppt/charts/", slide);
  const std::string id = made.substr(0, made.find('\n')), chart = made.substr(made.find('\n') + 1);
  pugi::xml_node root = package.edit(slide).document_element();
  // Takes the first shape tree in the slide; the frame is appended to it and so is drawn above the
  // existing shapes.
  pugi::xpath_node tree = root.select_node(".//*[local-name()='spTree']");
  if (!tree) throw ToolError(fmt::format("{} has no shape tree", parent));
  // 16 by 11 cm, a little in from the slide's top left corner.
  append_xml(tree.node(),
             fmt::format("<p:graphicFrame xmlns:p=\"{0}\" xmlns:a=\"{1}\"><p:nvGraphicFramePr>"
                         "<p:cNvPr id=\"{2}\" name=\"Chart {2}\"/><p:cNvGraphicFramePr/><p:nvPr/>"
                         "</p:nvGraphicFramePr><p:xfrm><a:off x=\"1524000\" y=\"1397000\"/>"
                         "<a:ext cx=\"6096000\" cy=\"4064000\"/></p:xfrm>{3}</p:graphicFrame>",
                         kSlideNs, kDrawingNs, next_id(root, "cNvPr"), chart_graphic(id)));
  return {fmt::format("{}/chart[{}]", parent, charts_under(tree.node())), chart};
}

}  // namespace

// Headers and footers are sent on before the document's kind is looked at; add_header_footer()
// refuses the other kinds itself.
AddedPart add_part(Package& package, std::string_view parent, std::string_view type) {
  if (type == "header" || type == "footer") return add_header_footer(package, parent, type);
  if (type != "chart")
    throw ToolError(fmt::format("add-part takes --type header, footer or chart, not {}", type));
  switch (package.kind()) {
    case DocKind::Word:
      return chart_in_word(package, parent);
    case DocKind::Excel:
      return chart_on_sheet(package, parent);
    case DocKind::PowerPoint:
      return chart_on_slide(package, parent);
  }
  // Reached when kind() holds a value outside the three cases.
  throw ToolError("unknown document kind");
}

}  // namespace tallow::ploverkit
