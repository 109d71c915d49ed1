/*
 * Swaps values into the "{{key}}" placeholders found in the text of a package's parts.
 * merge_placeholders() picks the stored parts that suit the document kind and hands them to one
 * Merger, which gathers the text nodes of each paragraph or string, joins them, and searches the
 * joined text, so a placeholder split over several nodes is still found. Matches are then cut back
 * out of the separate nodes. Counts run on over all parts, and a part is taken for editing only
 * once a match turns up in it.
 */
#include "merge.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "docparse/xml.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

using Values = std::vector<std::pair<std::string, std::string>>;

// Text that is not shown as the paragraph's: deletions, phonetic guides, properties.
bool skipped(std::string_view local) {
  return local == "del" || local == "moveFrom" || local == "rPh" || local == "pPr" ||
         local == "rPr" || local == "instrText" || local == "delText";
}

// The containers a placeholder may not cross: a paragraph, a shared or an inline string.
bool is_group(std::string_view local) { return local == "p" || local == "si" || local == "is"; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Match {
  std::size_t begin, end;  // in the group's joined text
  std::size_t value;       // index into the values
};

// Matches come out in ascending order and never overlap, since the search resumes after each
// closing "}}". In "Hi {{ name }}!" the match runs from 3 to 13 and the key compared is "name". A
// line break around a key is not trimmed, so such a key does not match.
std::vector<Match> find_placeholders(std::string_view text, const Values& values) {
  std::vector<Match> out;
  std::size_t at = 0;
  while ((at = text.find("{{", at)) != std::string_view::npos) {
    const std::size_t close = text.find("}}", at + 2);
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(at + 2, close - at - 2);
    // "{{a{{b}}" holds the placeholder "{{b}}": a key has no braces.
    if (inner.find_first_of("{}") != std::string_view::npos) {
      // One step only, so that an overlapping "{{" is still seen: in "{{{b}}" the second try
      // starts at 1 and finds "{{b}}".
      ++at;
      continue;
    }
    while (!inner.empty() && is_blank(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && is_blank(inner.back())) inner.remove_suffix(1);
    // The first pair with this key wins; a later duplicate keeps a count of 0.
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const auto& kv) { return kv.first == inner; });
    if (it != values.end())
      out.push_back({at, close + 2, static_cast<std::size_t>(it - values.begin())});
    at = close + 2;
  }
  return out;
}

void set_text(pugi::xml_node t, const std::string& text) {
  t.text().set(text.c_str());
  // Word and workbook text drops edge spaces unless told to keep them; DrawingML keeps them.
  const std::string_view name = t.name();
  const bool edges = !text.empty() && (is_blank(text.front()) || is_blank(text.back()));
  if (edges && !name.starts_with("a:") && !t.attribute("xml:space"))
    t.append_attribute("xml:space") = "preserve";
}

// Holds references, so the package and the values must outlive it. The counts add up over all
// part() calls, while the part name and the editing flag are set afresh by each.
class Merger {
 public:
  Merger(Package& package, const Values& values)
      : package_(package), values_(values), counts_(values.size(), 0) {}

  void part(const std::string& name) {
    part_ = name;
    editing_ = false;
    // With no list passed, text outside a paragraph or string is not collected.
    visit(package_.read(name).document_element(), nullptr);
  }

  std::vector<MergeCount> counts() const {
    std::vector<MergeCount> out;
    for (std::size_t i = 0; i < values_.size(); ++i) out.push_back({values_[i].first, counts_[i]});
    return out;
  }

 private:
  void visit(pugi::xml_node node, std::vector<pugi::xml_node>* texts) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const std::string_view n = local_name(c.name());
      if (skipped(n)) continue;
      if (is_group(n)) {
        // A group nested in another, such as a paragraph in a text box, gets its own list and is
        // filled before the outer one, whose joined text leaves it out.
        std::vector<pugi::xml_node> own;
        visit(c, &own);
        fill(own);
      } else if (n == "t" && texts) {
        texts->push_back(c);
      } else if (n != "f") {
        visit(c, texts);
      }
    }
  }

  void fill(const std::vector<pugi::xml_node>& texts) {
    std::string joined;
    std::vector<std::size_t> starts;
    for (pugi::xml_node t : texts) {
      starts.push_back(joined.size());
      joined += t.text().get();
    }
    // The search runs once per group, before any value goes in, so a placeholder inside a value is
    // not filled.
    const std::vector<Match> matches = find_placeholders(joined, values_);
    if (matches.empty()) return;
    // edit() answers the same DOM that read() parsed, so the nodes in texts stay valid.
    if (!editing_) {
      package_.edit(part_);
      editing_ = true;
    }
    std::vector<std::string> pieces;
    for (pugi::xml_node t : texts) pieces.emplace_back(t.text().get());
    // From the last match back, so earlier offsets still hold.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
      ++counts_[m->value];
      // Only the first node a match touches gets the value; the others just lose their share. With
      // nodes "{{na" and "me}}!" and the value "Bo", the match 0 to 8 cuts 0 to 4 from each,
      // leaving "Bo" and "!".
      bool placed = false;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t from = starts[i], to = starts[i] + pieces_size(i, texts, joined, starts);
        if (to <= m->begin || from >= m->end) continue;
        const std::size_t cut_begin = std::max(m->begin, from) - from;
        const std::size_t cut_end = std::min(m->end, to) - from;
        std::string& piece = pieces[i];
        // Each piece still has its original length up to the cut: later matches were taken out
        // of later text only.
        piece.replace(cut_begin, cut_end - cut_begin, placed ? "" : values_[m->value].second);
        placed = true;
      }
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (pieces[i] != texts[i].text().get()) set_text(texts[i], pieces[i]);
  }

  // The original length of text node `i`.
  static std::size_t pieces_size(std::size_t i, const std::vector<pugi::xml_node>& texts,
                                 const std::string& joined, const std::vector<std::size_t>& starts) {
    return (i + 1 < texts.size() ? starts[i + 1] : joined.size()) - starts[i];
  }

  Package& package_;
  const Values& values_;
  std::vector<std::size_t> counts_;
  std::string part_;
  bool editing_ = false;
};

// Only files directly in the folder count: "word/header1.xml" passes, "word/glossary/document.xml"
// does not.
bool merged_part(DocKind kind, std::string_view name) {
  const auto in = [&](std::string_view folder) {
    return name.starts_with(folder) && name.ends_with(".xml") &&
           name.find('/', folder.size()) == std::string_view::npos;
  };
  switch (kind) {
    case DocKind::Word: {
      if (!in("word/")) return false;
      const std::string_view file = name.substr(5);
      return file.starts_with("document") || file.starts_with("header") ||
             file.starts_with("footer") || file == "footnotes.xml" || file == "endnotes.xml";
    }
    case DocKind::PowerPoint: return in("ppt/slides/");
    case DocKind::Excel: return name == "xl/sharedStrings.xml" || in("xl/worksheets/");
  }
  return false;
}

}  // namespace

std::vector<MergeCount> merge_placeholders(Package& package, const Values& values) {
  Merger merger(package, values);
  // If a part fails to parse, the exception leaves the parts before it edited in memory.
  for (const std::string& name : package.stored_part_names())
    if (merged_part(package.kind(), name)) merger.part(name);
  return merger.counts();
}

}  // namespace tallow::ploverkit
