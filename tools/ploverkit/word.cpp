// The Word editor: paragraphs of the main body and of its table cells, nested tables included.
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "docparse/xml.h"
#include "editor.h"
#include "paths.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

const std::vector<std::string_view> kRunPropsOrder = {
    "ins", "del", "moveFrom", "moveTo", "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps",
    "smallCaps", "strike", "dstrike", "outline", "shadow", "emboss", "imprint", "noProof",
    "snapToGrid", "vanish", "webHidden", "color", "spacing", "w", "kern", "position", "sz", "szCs",
    "highlight", "u", "effect", "bdr", "shd", "fitText", "vertAlign", "rtl", "cs", "em", "lang",
    "eastAsianLayout", "specVanish", "oMath", "rPrChange"};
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
  return local == "del" || local == "moveFrom" || local == "instrText" || local == "delText" ||
         local == "pPr" || local == "rPr" || local == "txbxContent" || local == "delInstrText";
}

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
  const auto flush = [&] {
    if (piece.empty()) return;
    pugi::xml_node t = r.append_child(qualified_like(r, "t").c_str());
    t.append_attribute("xml:space") = "preserve";
    t.text().set(piece.c_str());
    piece.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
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

class WordEditor : public Editor {
 public:
  explicit WordEditor(Package& package) : package_(package) {}

  std::vector<Hit> query(Selector selector, std::string_view find) override {
    if (selector != Selector::Paragraph)
      throw ToolError("a Word document has no cells to query: use paragraph");
    std::vector<Hit> hits;
    const std::string lowered = base::to_lower(find);
    walk(body(Access::Read), "/body", [&](pugi::xml_node p, const std::string& path) {
      std::string text = paragraph_text(p);
      if (contains_folded(text, lowered)) hits.push_back({path, std::move(text), std::nullopt});
    });
    return hits;
  }

  void write_html(std::string& out) override {
    load_heading_styles();
    write_container(body(Access::Read), out);
  }

  std::string set(std::string_view path, const json::Value& props) override {
    const SetProps parsed = parse_set_props(props, Target::Paragraph);
    pugi::xml_node p = find_paragraph(path);
    if (const std::optional<std::string> t = paragraph_text_of(parsed)) replace_text(p, *t);
    apply_format(p, parsed.format);
    return std::string(path);
  }

 private:
  enum class Access { Read, Edit };

  pugi::xml_node body(Access access) {
    const pugi::xml_document& doc = access == Access::Edit ? package_.edit(package_.main_part())
                                                           : package_.read(package_.main_part());
    pugi::xml_node root = doc.document_element();
    pugi::xml_node b = child_local(root, "body");
    if (!b) throw ToolError("the document has no body");
    return b;
  }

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

  // Heading levels by style id: ids "Heading1".."Heading6" and styles named "heading 1".."heading 6".
  void load_heading_styles() {
    const std::string part = "word/styles.xml";
    if (!package_.has_part(part)) return;
    for (pugi::xml_node st : package_.read(part).document_element().children()) {
      if (local_name(st.name()) != "style") continue;
      const std::string id = prefixed_attr(st, "styleId").value();
      const std::string name =
          base::ascii_lower(prefixed_attr(child_local(st, "name"), "val").value());
      for (int level = 1; level <= 6; ++level)
        if (name == fmt::format("heading {}", level) || id == fmt::format("Heading{}", level))
          heading_levels_[id] = level;
    }
  }

  int heading_level(pugi::xml_node p) const {
    const std::string id =
        prefixed_attr(child_local(child_local(p, "pPr"), "pStyle"), "val").value();
    const auto it = heading_levels_.find(id);
    return it == heading_levels_.end() ? 0 : it->second;
  }

  void write_container(pugi::xml_node container, std::string& out) {
    for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
      const std::string_view n = local_name(c.name());
      if (n == "p") {
        const int level = heading_level(c);
        const std::string tag = level ? fmt::format("h{}", level) : "p";
        out += "<" + tag + ">";
        append_html_text(out, paragraph_text(c));
        out += "</" + tag + ">\n";
      } else if (n == "tbl") {
        out += "<table>\n";
        for (pugi::xml_node tr : c.children()) {
          if (local_name(tr.name()) != "tr") continue;
          out += "<tr>";
          for (pugi::xml_node tc : tr.children()) {
            if (local_name(tc.name()) != "tc") continue;
            out += "<td>";
            write_container(tc, out);
            out += "</td>";
          }
          out += "</tr>\n";
        }
        out += "</table>\n";
      }
    }
  }

  pugi::xml_node find_paragraph(std::string_view path) {
    const auto steps = split_path(path);
    const auto nothing = [&] { return ToolError(fmt::format("no paragraph at {}", path)); };
    if (!steps || steps->empty() || (*steps)[0].name != "body" || (*steps)[0].index > 1)
      throw nothing();
    // Found on the read view; the part counts as edited only once the paragraph exists.
    pugi::xml_node node = body(Access::Read);
    bool through_containers = true;
    for (std::size_t i = 1; i < steps->size(); ++i) {
      const PathStep& s = (*steps)[i];
      if (s.index == 0) throw nothing();
      through_containers = through_containers && is_container(local_name(node.name()));
      node = through_containers ? listed_child(node, s.name, s.index)
                                : nth_child(node, s.name, s.index);
      if (!node) throw nothing();
    }
    if (local_name(node.name()) != "p") throw nothing();
    body(Access::Edit);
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
    for (pugi::xml_node c = p.first_child(); c;) {
      pugi::xml_node next = c.next_sibling();
      const std::string_view n = c.type() == pugi::node_element ? local_name(c.name()) : "";
      const bool kept = n == "pPr" || n == "bookmarkStart" || n == "bookmarkEnd" ||
                        n == "commentRangeStart" || n == "commentRangeEnd";
      if (!kept) {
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
        static constexpr std::string_view kJc[] = {"left", "center", "right", "both"};
        set_prefixed_attr(ensure_child(ppr, "jc", kParaPropsOrder), "val",
                          kJc[static_cast<int>(*f.alignment)]);
      }
      if (f.line_spacing) {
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
  std::map<std::string, int> heading_levels_;
  std::map<std::pair<pugi::xml_node_struct*, std::string>, std::vector<pugi::xml_node>> children_;
};

}  // namespace

std::unique_ptr<Editor> make_word_editor(Package& package) {
  return std::make_unique<WordEditor>(package);
}

}  // namespace tallow::ploverkit
