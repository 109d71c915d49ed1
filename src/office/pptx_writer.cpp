#include "office/pptx_writer.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/error.h"
#include "base/time.h"
#include "zip/zip_writer.h"

namespace tallow::office {

namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsR =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kRelTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kOfficeTypes = "application/vnd.openxmlformats-officedocument.";

std::string three_namespaces() {
  return fmt::format(R"(xmlns:a="{}" xmlns:r="{}" xmlns:p="{}")", kNsA, kNsR, kNsP);
}

// The empty group that opens every shape tree, at `indent` spaces.
std::string empty_group(std::string_view indent) {
  return fmt::format(
      "{0}<p:nvGrpSpPr>\n{0}  <p:cNvPr id=\"1\" name=\"\"/>\n{0}  <p:cNvGrpSpPr/>\n"
      "{0}  <p:nvPr/>\n{0}</p:nvGrpSpPr>\n{0}<p:grpSpPr>\n{0}  <a:xfrm>\n"
      "{0}    <a:off x=\"0\" y=\"0\"/>\n{0}    <a:ext cx=\"0\" cy=\"0\"/>\n"
      "{0}    <a:chOff x=\"0\" y=\"0\"/>\n{0}    <a:chExt cx=\"0\" cy=\"0\"/>\n"
      "{0}  </a:xfrm>\n{0}</p:grpSpPr>\n",
      indent);
}

struct Relationship {
  std::string id;
  std::string type;  // full type URI
  std::string target;
};

std::string relationships(const std::vector<Relationship>& rels) {
  std::string out(kDecl);
  out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
  for (const Relationship& r : rels) {
    out += fmt::format("  <Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"/>\n", r.id, r.type,
                       r.target);
  }
  out += "</Relationships>\n";
  return out;
}

std::string rel_type(std::string_view name) { return fmt::format("{}{}", kRelTypes, name); }

std::string content_types(std::size_t slides) {
  std::string out(kDecl);
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  out += "  <Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n";
  out += "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  const auto over = [&](std::string_view part, std::string_view type) {
    out += fmt::format("  <Override PartName=\"{}\" ContentType=\"{}\"/>\n", part, type);
  };
  const auto office = [&](std::string_view part, std::string_view shortform) {
    over(part, fmt::format("{}{}+xml", kOfficeTypes, shortform));
  };
  office("/docProps/app.xml", "extended-properties");
  over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  office("/ppt/presentation.xml", "presentationml.presentation.main");
  office("/ppt/presProps.xml", "presentationml.presProps");
  office("/ppt/tableStyles.xml", "presentationml.tableStyles");
  office("/ppt/theme/theme1.xml", "theme");
  office("/ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster");
  for (std::size_t k = 1; k <= slides; ++k) {
    office(fmt::format("/ppt/slides/slide{}.xml", k), "presentationml.slide");
  }
  for (int i = 1; i <= 5; ++i) {
    office(fmt::format("/ppt/slideLayouts/slideLayout{}.xml", i), "presentationml.slideLayout");
  }
  out += "</Types>\n";
  return out;
}

std::string package_rels() {
  return relationships(
      {{"rId1", rel_type("officeDocument"), "ppt/presentation.xml"},
       {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
        "docProps/core.xml"},
       {"rId3", rel_type("extended-properties"), "docProps/app.xml"}});
}

std::string app_properties(std::size_t slides) {
  return fmt::format(
      "{}<Properties "
      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">\n"
      "  <Application>Tallowmere</Application>\n  <AppVersion>0.17.0</AppVersion>\n"
      "  <Slides>{}</Slides>\n  <TotalTime>0</TotalTime>\n</Properties>\n",
      kDecl, slides);
}

std::string core_properties() {
  return fmt::format(
      "{}<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "  <dc:title>新建演示</dc:title>\n  <dc:creator>Tallowmere</dc:creator>\n"
      "  <cp:lastModifiedBy>Tallowmere</cp:lastModifiedBy>\n"
      "  <dcterms:created xsi:type=\"dcterms:W3CDTF\">2025-01-01T00:00:00Z</dcterms:created>\n"
      "  <dcterms:modified xsi:type=\"dcterms:W3CDTF\">2025-01-01T00:00:00Z</dcterms:modified>\n"
      "</cp:coreProperties>\n",
      kDecl);
}

std::string presentation(std::size_t slides) {
  std::string ids;
  for (std::size_t k = 1; k <= slides; ++k) {
    ids += fmt::format("    <p:sldId id=\"{}\" r:id=\"rId{}\"/>\n", 256 + (k - 1), k + 3);
  }
  return fmt::format(
      "{}<p:presentation {} saveSubsetFonts=\"1\">\n  <p:sldMasterIdLst>\n"
      "    <p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>\n  </p:sldMasterIdLst>\n"
      "  <p:sldIdLst>\n{}  </p:sldIdLst>\n  <p:sldSz cx=\"12192000\" cy=\"6858000\"/>\n"
      "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n</p:presentation>\n",
      kDecl, three_namespaces(), ids);
}

std::string presentation_rels(std::size_t slides) {
  std::vector<Relationship> rels{
      {"rId1", rel_type("slideMaster"), "slideMasters/slideMaster1.xml"},
      {"rId2", rel_type("theme"), "theme/theme1.xml"}};
  for (std::size_t k = 1; k <= slides; ++k) {
    rels.push_back({fmt::format("rId{}", k + 3), rel_type("slide"),
                    fmt::format("slides/slide{}.xml", k)});
  }
  return relationships(rels);
}

std::string presentation_properties() {
  return fmt::format("{}<p:presentationPr xmlns:p=\"{}\"/>\n", kDecl, kNsP);
}

std::string table_styles() {
  return fmt::format(
      "{}<a:tblStyleLst xmlns:a=\"{}\" def=\"{{5940675A-B579-460E-94D1-54222C63F5DA}}\"/>\n",
      kDecl, kNsA);
}

std::string theme() {
  constexpr std::pair<std::string_view, std::string_view> kColours[] = {
      {"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "44546A"},     {"lt2", "E7E6E6"},
      {"accent1", "4472C4"}, {"accent2", "ED7D31"}, {"accent3", "A5A5A5"}, {"accent4", "FFC000"},
      {"accent5", "5B9BD5"}, {"accent6", "70AD47"}, {"hlink", "0563C1"}, {"folHlink", "954F72"}};
  std::string colours;
  for (const auto& [slot, value] : kColours) {
    colours += fmt::format("      <a:{0}>\n        <a:srgbClr val=\"{1}\"/>\n      </a:{0}>\n",
                           slot, value);
  }
  const std::string fill = "        <a:solidFill>\n          <a:schemeClr val=\"phClr\"/>\n"
                           "        </a:solidFill>\n";
  std::string lines;
  for (int w : {6350, 12700, 19050}) {
    lines += fmt::format("        <a:ln w=\"{}\">\n  {}        </a:ln>\n", w,
                         "        <a:solidFill>\n            <a:schemeClr val=\"phClr\"/>\n"
                         "          </a:solidFill>\n");
  }
  std::string effects;
  for (int i = 0; i < 3; ++i) {
    effects += "        <a:effectStyle>\n          <a:effectLst/>\n        </a:effectStyle>\n";
  }
  return fmt::format(
      "{0}<a:theme xmlns:a=\"{1}\" name=\"Office Theme\">\n  <a:themeElements>\n"
      "    <a:clrScheme name=\"Office\">\n{2}    </a:clrScheme>\n"
      "    <a:fontScheme name=\"Office\">\n      <a:majorFont>\n"
      "        <a:latin typeface=\"Calibri Light\"/>\n        <a:ea typeface=\"\"/>\n"
      "        <a:cs typeface=\"\"/>\n      </a:majorFont>\n      <a:minorFont>\n"
      "        <a:latin typeface=\"Calibri\"/>\n        <a:ea typeface=\"\"/>\n"
      "        <a:cs typeface=\"\"/>\n      </a:minorFont>\n    </a:fontScheme>\n"
      "    <a:fmtScheme name=\"Office\">\n      <a:fillStyleLst>\n{3}{3}{3}      </a:fillStyleLst>\n"
      "      <a:lnStyleLst>\n{4}      </a:lnStyleLst>\n"
      "      <a:effectStyleLst>\n{5}      </a:effectStyleLst>\n"
      "      <a:bgFillStyleLst>\n{3}{3}{3}      </a:bgFillStyleLst>\n    </a:fmtScheme>\n"
      "  </a:themeElements>\n</a:theme>\n",
      kDecl, kNsA, colours, fill, lines, effects);
}

std::string slide_master() {
  std::string ids;
  for (int i = 1; i <= 5; ++i) {
    ids += fmt::format("    <p:sldLayoutId id=\"{}\" r:id=\"rId{}\"/>\n", 2147483648LL + i, i);
  }
  return fmt::format(
      "{}<p:sldMaster {}>\n  <p:cSld>\n    <p:spTree>\n{}    </p:spTree>\n  </p:cSld>\n"
      "  <p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" "
      "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" "
      "accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>\n"
      "  <p:sldLayoutIdLst>\n{}  </p:sldLayoutIdLst>\n</p:sldMaster>\n",
      kDecl, three_namespaces(), empty_group("      "), ids);
}

std::string slide_master_rels() {
  std::vector<Relationship> rels;
  for (int i = 1; i <= 5; ++i) {
    rels.push_back({fmt::format("rId{}", i), rel_type("slideLayout"),
                    fmt::format("../slideLayouts/slideLayout{}.xml", i)});
  }
  rels.push_back({"rId6", rel_type("theme"), "../theme/theme1.xml"});
  return relationships(rels);
}

struct Placeholder {
  int id;
  std::string_view name;
  std::string_view type;
  std::optional<int> idx;
  std::int32_t x, y, cx, cy;
};

struct Layout {
  std::string_view type;
  std::string_view name;
  std::vector<Placeholder> placeholders;
};

const Placeholder kTitle{2, "Title", "title", std::nullopt, 838200, 365125, 10515600, 1325563};

const Layout& layout_of(int number) {
  static const Layout kLayouts[] = {
      {"blank", "Blank", {}},
      {"title",
       "Title Slide",
       {{2, "Title", "ctrTitle", std::nullopt, 685800, 2130425, 7772400, 1470025},
        {3, "Subtitle", "subTitle", 1, 1371600, 3886200, 6400800, 1752600}}},
      {"obj",
       "Title and Content",
       {kTitle, {3, "Content", "body", 1, 838200, 1825625, 10515600, 4351338}}},
      {"twoColTx",
       "Two Content",
       {kTitle,
        {3, "Content Left", "body", 1, 838200, 1825625, 5181600, 4351338},
        {4, "Content Right", "body", 2, 6172200, 1825625, 5181600, 4351338}}},
      {"titleOnly", "Title Only", {kTitle}},
  };
  return kLayouts[number - 1];
}

std::string placeholder_xml(const Placeholder& p) {
  const std::string idx = p.idx ? fmt::format(" idx=\"{}\"", *p.idx) : std::string();
  return fmt::format(
      "      <p:sp>\n        <p:nvSpPr>\n          <p:cNvPr id=\"{}\" name=\"{}\"/>\n"
      "          <p:cNvSpPr>\n            <a:spLocks noGrp=\"1\"/>\n          </p:cNvSpPr>\n"
      "          <p:nvPr>\n            <p:ph type=\"{}\"{}/>\n          </p:nvPr>\n"
      "        </p:nvSpPr>\n        <p:spPr>\n          <a:xfrm>\n"
      "            <a:off x=\"{}\" y=\"{}\"/>\n            <a:ext cx=\"{}\" cy=\"{}\"/>\n"
      "          </a:xfrm>\n        </p:spPr>\n        <p:txBody>\n          <a:bodyPr/>\n"
      "          <a:lstStyle/>\n          <a:p>\n            <a:endParaRPr lang=\"en-US\"/>\n"
      "          </a:p>\n        </p:txBody>\n      </p:sp>\n",
      p.id, p.name, p.type, idx, p.x, p.y, p.cx, p.cy);
}

std::string slide_layout(int number) {
  const Layout& layout = layout_of(number);
  std::string shapes;
  for (const Placeholder& p : layout.placeholders) shapes += placeholder_xml(p);
  return fmt::format(
      "{}<p:sldLayout {} type=\"{}\">\n  <p:cSld name=\"{}\">\n    <p:spTree>\n{}{}"
      "    </p:spTree>\n  </p:cSld>\n</p:sldLayout>\n",
      kDecl, three_namespaces(), layout.type, layout.name, empty_group("      "), shapes);
}

std::string slide_part(const Slide& slide) {
  return fmt::format(
      "{}<p:sld {}>\n  <p:cSld>\n    <p:spTree>\n{}{}    </p:spTree>\n  </p:cSld>\n"
      "  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  </p:clrMapOvr>\n</p:sld>\n",
      kDecl, three_namespaces(), empty_group("      "), indent_xml_lines(build_slide_shapes(slide)));
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

std::int32_t hundredths(double points) {
  const double v = std::trunc(points * 100.0);
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(v);
}

struct Box {
  const std::optional<TextBlock> Slide::*block;
  std::string_view name;
  std::int32_t x, y, cx, cy;
  double default_size;
};

std::vector<Box> boxes_of(SlideLayoutType layout) {
  const Box title{&Slide::title, "Title", 838800, 363600, 10515600, 1324800, 36};
  switch (layout) {
    case SlideLayoutType::Blank:
      return {};
    case SlideLayoutType::Title:
      return {{&Slide::title, "Title", 684000, 2131200, 7772400, 1468800, 44},
              {&Slide::subtitle, "Subtitle", 1371600, 3886200, 6400800, 1752480, 28}};
    case SlideLayoutType::TitleContent:
      return {title, {&Slide::content, "Content", 838800, 1825200, 10515600, 4352400, 24}};
    case SlideLayoutType::TwoContent:
      return {title,
              {&Slide::content_left, "ContentLeft", 838800, 1825200, 5180400, 4352400, 24},
              {&Slide::content_right, "ContentRight", 6173999, 1825200, 5180400, 4352400, 24}};
    case SlideLayoutType::TitleOnly:
      return {title};
  }
  return {};
}

zip::DosDateTime now_for_entries() {
  return zip::DosDateTime::from_unix_seconds(
      static_cast<std::int64_t>(base::unix_millis(base::now_utc()) / 1000));
}

}  // namespace

std::string build_text_shape_xml(std::uint32_t id, std::string_view name, std::int32_t x,
                                 std::int32_t y, std::int32_t cx, std::int32_t cy,
                                 double font_size, const std::optional<std::string>& font_color,
                                 std::string_view text) {
  std::string colour;
  append_escaped(colour, font_color.value_or("000000"));
  std::string escaped_name;
  append_escaped(escaped_name, name);
  std::string escaped_text;
  append_escaped(escaped_text, text);
  return fmt::format(
      "<p:sp>\n  <p:nvSpPr>\n    <p:cNvPr id=\"{}\" name=\"{}\"/>\n    <p:cNvSpPr>\n"
      "      <a:spLocks noGrp=\"1\"/>\n    </p:cNvSpPr>\n    <p:nvPr/>\n  </p:nvSpPr>\n"
      "  <p:spPr>\n    <a:xfrm>\n      <a:off x=\"{}\" y=\"{}\"/>\n"
      "      <a:ext cx=\"{}\" cy=\"{}\"/>\n    </a:xfrm>\n    <a:prstGeom prst=\"rect\">\n"
      "      <a:avLst/>\n    </a:prstGeom>\n  </p:spPr>\n  <p:txBody>\n    <a:bodyPr/>\n"
      "    <a:lstStyle/>\n    <a:p>\n      <a:r>\n"
      "        <a:rPr sz=\"{}\" lang=\"zh-CN\">\n          <a:solidFill>\n"
      "            <a:srgbClr val=\"{}\"/>\n          </a:solidFill>\n        </a:rPr>\n"
      "        <a:t>{}</a:t>\n      </a:r>\n      <a:endParaRPr lang=\"zh-CN\"/>\n"
      "    </a:p>\n  </p:txBody>\n</p:sp>\n",
      id, escaped_name, x, y, cx, cy, hundredths(font_size), colour, escaped_text);
}

std::string build_slide_shapes(const Slide& slide) {
  std::string out;
  std::uint32_t id = 2;
  for (const Box& box : boxes_of(slide.layout)) {
    const std::optional<TextBlock>& block = slide.*box.block;
    if (!block) continue;
    out += build_text_shape_xml(id++, box.name, box.x, box.y, box.cx, box.cy,
                                block->font_size.value_or(box.default_size), block->font_color,
                                block->text);
  }
  return out;
}

std::string indent_xml_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out += "      ";
    out += line;
    out += '\n';
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

std::string write_pptx_package(const std::vector<Slide>& slides) {
  const std::size_t n = slides.size();
  zip::ZipWriter zip;
  const zip::DosDateTime now = now_for_entries();
  const auto add = [&](const std::string& name, const std::string& bytes) {
    try {
      zip.add(name, bytes, zip::ZipMethod::Deflated, now);
    } catch (const Error& e) {
      throw Error("zip: " + e.text());
    }
  };
  add("[Content_Types].xml", content_types(n));
  add("_rels/.rels", package_rels());
  add("docProps/app.xml", app_properties(n));
  add("docProps/core.xml", core_properties());
  add("ppt/presentation.xml", presentation(n));
  add("ppt/_rels/presentation.xml.rels", presentation_rels(n));
  add("ppt/presProps.xml", presentation_properties());
  add("ppt/tableStyles.xml", table_styles());
  add("ppt/theme/theme1.xml", theme());
  add("ppt/slideMasters/slideMaster1.xml", slide_master());
  add("ppt/slideMasters/_rels/slideMaster1.xml.rels", slide_master_rels());
  const std::string layout_rels =
      relationships({{"rId1", rel_type("slideMaster"), "../slideMasters/slideMaster1.xml"}});
  for (int i = 1; i <= 5; ++i) {
    add(fmt::format("ppt/slideLayouts/slideLayout{}.xml", i), slide_layout(i));
    add(fmt::format("ppt/slideLayouts/_rels/slideLayout{}.xml.rels", i), layout_rels);
  }
  for (std::size_t k = 1; k <= n; ++k) {
    const Slide& slide = slides[k - 1];
    add(fmt::format("ppt/slides/slide{}.xml", k), slide_part(slide));
    add(fmt::format("ppt/slides/_rels/slide{}.xml.rels", k),
        relationships({{"rId1", rel_type("slideLayout"),
                        fmt::format("../slideLayouts/slideLayout{}.xml",
                                    static_cast<int>(slide.layout))}}));
  }
  try {
    return std::move(zip).finish();
  } catch (const Error& e) {
    throw Error("zip finish: " + e.text());
  }
}

std::string write_empty_pptx_package() {
  return write_pptx_package({Slide{}});
}

}  // namespace tallow::office
