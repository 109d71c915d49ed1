/*
 * Limits nesting, attributes per tag and repeated root tags by leaving out pieces of the markup
 * before it is parsed. Bounder scans forward from one '<' to the next, tracks the open elements
 * roughly, and notes the byte ranges to drop; the output is then copied from what lies between
 * them. No tree is built and text between tags is kept, even where the tags around it go. With
 * nothing to drop, the answer is empty and no copy is made.
 */
#include "docparse/html_guard.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace tallow::docparse {
namespace {

constexpr std::size_t kMaxRootTags = 8;  // <html> and <body> start tags kept, each
// How many of the innermost open elements an end tag is compared with; this bounds the work for
// each end tag.
constexpr std::size_t kEndTagSearch = 16;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others, or whose next start (or a sibling) closes them: they add no
// depth to the open elements.
bool adds_no_depth(std::string_view name) {
  static constexpr std::array<std::string_view, 38> kFlat = {
      "area",     "base",    "br",    "col",    "embed", "hr",     "img",      "input",
      "link",     "meta",    "param", "source", "track", "wbr",    "keygen",   "frame",
      "basefont", "bgsound", "image", "p",      "li",    "dt",     "dd",       "tr",
      "td",       "th",      "tbody", "thead",  "tfoot", "option", "optgroup", "caption",
      "colgroup", "a",       "nobr",  "button", "html",  "body"};
  return one_of(name, kFlat);
}

// Elements whose content is text up to their own end tag.
bool is_raw_text(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kRaw = {
      "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};
  return one_of(name, kRaw);
}

struct Tag {
  std::size_t end = 0;         // offset behind the tag's '>' (or the markup's end)
  std::size_t attributes = 0;  // attributes met
  std::size_t cut = 0;         // offset where attributes past the cap begin (0: none past it)
  bool self_closing = false;
};

// Scans the rest of a start or end tag from `pos` (behind its name).
Tag scan_tag(std::string_view m, std::size_t pos) {
  Tag tag;
  while (pos < m.size()) {
    const char c = m[pos];
    if (c == '>') {
      tag.end = pos + 1;
      // The slash must stand directly before '>': "<path/>" counts, "<path / >" does not.
      tag.self_closing = pos > 0 && m[pos - 1] == '/';
      return tag;
    }
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    // One attribute: a name, and maybe "=" and a value.
    if (++tag.attributes == kMaxHtmlAttributes + 1) tag.cut = pos;
    // A stray '=' here reads an empty name and is then taken as the sign below, so each round
    // still moves forward.
    while (pos < m.size() && !is_space(m[pos]) && m[pos] != '>' && m[pos] != '=' && m[pos] != '/')
      ++pos;
    // Looks past spaces without moving `pos`, because without an '=' the next word is a new
    // attribute.
    std::size_t look = pos;
    while (look < m.size() && is_space(m[look])) ++look;
    if (look < m.size() && m[look] == '=') {
      pos = look + 1;
      while (pos < m.size() && is_space(m[pos])) ++pos;
      if (pos < m.size() && (m[pos] == '"' || m[pos] == '\'')) {
        // A '>' inside quotes does not end the tag. A quote that is never closed takes the rest of
        // the markup.
        const std::size_t close = m.find(m[pos], pos + 1);
        pos = close == std::string_view::npos ? m.size() : close + 1;
      } else {
        while (pos < m.size() && !is_space(m[pos]) && m[pos] != '>') ++pos;
      }
    }
  }
  tag.end = m.size();
  return tag;
}

class Bounder {
 public:
  explicit Bounder(std::string_view markup) : m_(markup) {}

  std::optional<std::string> run() {
    // Each call answers an offset beyond the '<' it was given, so the loop ends and the ranges
    // come out ascending and without overlap, as the copy below requires.
    std::size_t pos = 0;
    while ((pos = m_.find('<', pos)) != std::string_view::npos) pos = markup_at(pos);
    if (drops_.empty()) return std::nullopt;
    std::string out;
    out.reserve(m_.size());
    std::size_t from = 0;
    // Copies up to each range and resumes behind it: "abcdef" with the range 2 to 4 gives "ab",
    // then "ef".
    for (const auto& [begin, end] : drops_) {
      out.append(m_.substr(from, begin - from));
      from = end;
    }
    out.append(m_.substr(from));
    return out;
  }

 private:
  // Handles the markup that starts with '<' at `pos`; answers where scanning goes on.
  std::size_t markup_at(std::size_t pos) {
    const std::string_view rest = m_.substr(pos);
    if (rest.starts_with("<!--")) return skip_past(pos + 4, "-->");
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) return skip_past(pos + 2, ">");
    const bool end_tag = rest.size() > 1 && rest[1] == '/';
    const std::size_t name_at = pos + (end_tag ? 2 : 1);
    // A '<' with no letter behind it, as in "a < b", is plain text; scanning resumes at the next
    // character.
    if (name_at >= m_.size() || !is_alpha(m_[name_at])) return pos + 1;
    std::size_t name_end = name_at;
    std::string name;
    while (name_end < m_.size() && !is_space(m_[name_end]) && m_[name_end] != '>' &&
           m_[name_end] != '/') {
      // Lowered so that "DIV" and "div" are the same element in the name lists, counts and open
      // stack.
      name.push_back(lower(m_[name_end++]));
    }
    const Tag tag = scan_tag(m_, name_end);
    if (end_tag) {
      end_element(name, pos, tag.end);
      return tag.end;
    }
    start_element(name, pos, tag);
    // Nothing after this start tag is markup again, so the scan is over.
    if (name == "plaintext") return m_.size();
    if (is_raw_text(name)) return skip_raw_text(tag.end, name);
    return tag.end;
  }

  void start_element(const std::string& name, std::size_t begin, const Tag& tag) {
    // The first eight start tags of each name stay and the ninth goes; html and body are counted
    // separately.
    if ((name == "html" || name == "body") && ++root_tags_[name] > kMaxRootTags) {
      return drop(begin, tag.end);
    }
    const bool foreign_root = name == "svg" || name == "math";
    // In HTML a trailing slash does not close an element, so "<div/>" still nests; it does for svg
    // and math and for elements inside them.
    const bool closes_itself = tag.self_closing && (foreign_ > 0 || foreign_root);
    const bool nests = !adds_no_depth(name) && !closes_itself && !is_raw_text(name);
    // At the limit the start tag goes but its content stays. The count lets end_element remove the
    // matching end tag too.
    if (nests && open_.size() >= kMaxHtmlNesting) {
      ++dropped_[name];
      return drop(begin, tag.end);
    }
    // Zero can mean "no cut" because an attribute never starts at offset 0, where at least a '<'
    // precedes it. The closing '>' is kept, so the shortened tag still ends.
    if (tag.cut != 0) {
      const bool closed = m_[tag.end - 1] == '>';
      drop(tag.cut, closed ? tag.end - 1 : tag.end);
    }
    if (!nests) return;
    open_.push_back(name);
    if (foreign_root) ++foreign_;
  }

  void end_element(const std::string& name, std::size_t begin, std::size_t end) {
    // Dropped start tags are settled first, or their end tags would close a kept element of the
    // same name. With one div kept and an inner one dropped, the first "</div>" is removed and the
    // second closes the kept div.
    if (auto it = dropped_.find(name); it != dropped_.end() && it->second > 0) {
      --it->second;
      return drop(begin, end);
    }
    const std::size_t reach = std::min(open_.size(), kEndTagSearch);
    // Searches from the innermost element outwards; a match closes it and everything opened inside
    // it. With div, ul and b open, "</ul>" matches at i = 1 and removes b and ul. Without a match
    // the stack is unchanged and the tag stays in the markup.
    for (std::size_t i = 0; i < reach; ++i) {
      if (open_[open_.size() - 1 - i] != name) continue;
      for (std::size_t k = 0; k <= i; ++k) {
        if ((open_.back() == "svg" || open_.back() == "math") && foreign_ > 0) --foreign_;
        open_.pop_back();
      }
      return;
    }
  }

  std::size_t skip_past(std::size_t from, std::string_view marker) {
    const std::size_t at = m_.find(marker, from);
    return at == std::string_view::npos ? m_.size() : at + marker.size();
  }

  // Behind the raw text element's content: at its end tag, matched without regard to case.
  std::size_t skip_raw_text(std::size_t from, const std::string& name) {
    std::size_t pos = from;
    while ((pos = m_.find("</", pos)) != std::string_view::npos) {
      std::size_t i = 0;
      while (i < name.size() && pos + 2 + i < m_.size() && lower(m_[pos + 2 + i]) == name[i]) ++i;
      // Answers the offset of the "</" itself, so the end tag is then read like any other.
      if (i == name.size()) return pos;
      pos += 2;
    }
    return m_.size();
  }

  void drop(std::size_t begin, std::size_t end) {
    // Empty ranges are not recorded, since run() takes an empty list to mean that nothing changed.
    if (end > begin) drops_.emplace_back(begin, end);
  }

  std::string_view m_;
  // Open elements that add depth, outermost first; never more than kMaxHtmlNesting.
  std::vector<std::string> open_;
  // By name, start tags dropped at the nesting limit whose end tags have not been met yet.
  std::map<std::string, std::size_t> dropped_;
  std::map<std::string, std::size_t> root_tags_;
  // How many svg and math elements are on the open stack.
  std::size_t foreign_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> drops_;
};

}  // namespace

std::optional<std::string> bound_html_markup(std::string_view markup) {
  return Bounder(markup).run();
}

}  // namespace tallow::docparse
