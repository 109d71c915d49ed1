#include "web/page_text.h"

#include <re2/re2.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/unicode.h"

namespace tallow::web {
namespace {

const Selector& selector(std::string_view text) {
  // The two selectors are fixed; parsing them cannot fail.
  static const Selector title = *Selector::parse("title");
  static const Selector body = *Selector::parse("body");
  return text == "title" ? title : body;
}

// Empty lines that follow another empty line go; every line is trimmed.
std::string tidy_lines(std::string_view joined) {
  std::string out;
  out.reserve(joined.size());
  bool previous_empty = false;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('\n', start);
    if (end == std::string_view::npos) end = joined.size();
    std::string_view line = joined.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim(line);
    if (!line.empty()) {
      out.append(line);
      out += '\n';
      previous_empty = false;
    } else {
      if (!previous_empty) out += '\n';
      previous_empty = true;
    }
    if (end == joined.size()) break;
    start = end + 1;
  }
  return out;
}

std::string tidy(std::string_view joined) { return std::string(base::trim(tidy_lines(joined))); }

// The elements the clean-up cuts out of the serialised body, one bit each, in the order of its
// passes.
constexpr std::array<std::string_view, 4> kCutNames = {"script", "style", "noscript", "svg"};

unsigned cut_bit(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
      return 1;
    case GUMBO_TAG_STYLE:
      return 2;
    case GUMBO_TAG_NOSCRIPT:
      return 4;
    case GUMBO_TAG_SVG:
      return 8;
    default:
      return 0;
  }
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `s` holds "<name" or "</name" for one of the cut elements: in markup the cut patterns
// read, such text would start or end a cut where no element does.
bool names_a_cut(std::string_view s) {
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    std::string_view rest = s.substr(i + 1);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    for (std::string_view name : kCutNames)
      if (rest.starts_with(name)) return true;
  }
  return false;
}

// Whether the cut patterns read this element's tags and attributes as they are: its name is
// not one of theirs with more after it, and no name or value of it holds markup of its own.
bool tags_read_plainly(const GumboNode* n) {
  const GumboElement& e = n->v.element;
  if (e.tag == GUMBO_TAG_PLAINTEXT) return false;  // its serialised end tag would become text
  if (e.tag == GUMBO_TAG_UNKNOWN) {
    const std::string name = serialized_name(n);
    if (name.empty() || name.find('<') != std::string::npos) return false;
    for (std::string_view cut : kCutNames) {
      if (name.starts_with(cut) && !is_word_char(name[cut.size()])) return false;
    }
  }
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    if (std::strchr(a->name, '<') != nullptr || names_a_cut(a->value)) return false;
  }
  return true;
}

// Whether text below `parent` serialises into something the cuts and a second parse read back
// as the same text in the same place.
bool text_reads_back(const GumboNode* parent, const GumboNode* text) {
  const std::string_view t = text->v.text.text;
  if (serializes_text_raw(parent)) {
    switch (parent->v.element.tag) {
      case GUMBO_TAG_SCRIPT:
        if (t.find("</script") != std::string_view::npos) return false;
        break;
      case GUMBO_TAG_STYLE:
        if (t.find("<script") != std::string_view::npos) return false;
        if (t.find("</style") != std::string_view::npos) return false;
        break;
      default:
        if (names_a_cut(t)) return false;
    }
  }
  // A second parse turns CR into LF and may drop a leading byte order mark.
  if (t.find('\r') != std::string_view::npos || t.starts_with("\xEF\xBB\xBF")) return false;
  if (text->type == GUMBO_NODE_WHITESPACE) return true;
  // Other text directly in a table's rows would be moved out of the table by a second parse.
  switch (parent->v.element.tag) {
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
      return false;
    default:
      return true;
  }
}

// The trimmed non-blank texts the clean-up's second parse would find, one per line, read from
// the tree itself: the cut elements are skipped, and the texts on either side of one join, as
// they do in the cut markup. None when the body holds something the cuts would read otherwise
// than as its elements (a cut element inside one of its own kind, markup in a comment or
// attribute, a raw text holding a cut's closing tag, ...); then only the second parse tells.
std::optional<std::string> joined_text_by_walk(const GumboNode* body) {
  struct Frame {
    const GumboNode* element;
    unsigned next;
    unsigned cuts;  // the cut elements open around this element's children
  };
  std::string joined;
  // The text is never longer than the body's markup: one allocation instead of regrowing.
  const GumboElement& element = body->v.element;
  if (element.end_pos.offset > element.start_pos.offset)
    joined.reserve(element.end_pos.offset - element.start_pos.offset);
  std::string run;  // adjacent texts of the current children, joined
  auto flush = [&] {
    const std::string_view t = base::trim(run);
    if (!t.empty()) {
      if (!joined.empty()) joined += '\n';
      joined.append(t);
    }
    run.clear();
  };
  std::vector<Frame> stack{{body, 0, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector& children = frame.element->v.element.children;
    if (frame.next == children.length) {
      if (frame.cuts == 0) flush();
      stack.pop_back();
      continue;
    }
    const auto* n = static_cast<const GumboNode*>(children.data[frame.next++]);
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (!text_reads_back(frame.element, n)) return std::nullopt;
        if (frame.cuts == 0) run += n->v.text.text;
        break;
      case GUMBO_NODE_COMMENT:
        if (names_a_cut(n->v.text.text)) return std::nullopt;
        if (frame.cuts == 0) flush();
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        if (!tags_read_plainly(n)) return std::nullopt;
        const unsigned bit = cut_bit(n->v.element.tag);
        if ((frame.cuts & bit) != 0) return std::nullopt;  // the inner end tag would end the cut
        if (frame.cuts == 0 && bit == 0) flush();
        stack.push_back({n, 0, frame.cuts | bit});
        break;
      }
      default:
        break;
    }
  }
  return joined;
}
}  // namespace

std::string extract_page_title(const HtmlTree& page) {
  const GumboNode* title = select_first(page.root(), selector("title"));
  if (title == nullptr) return {};
  return std::string(base::trim(text_content(title)));
}

namespace {

std::string readable_text_by_reparse(const GumboNode* body) {
  std::string html = serialize_children(body);
  static const re2::RE2 kNoise[] = {
      re2::RE2(R"((?s)<script\b[^>]*>.*?</script>)"),
      re2::RE2(R"((?s)<style\b[^>]*>.*?</style>)"),
      re2::RE2(R"((?s)<noscript\b[^>]*>.*?</noscript>)"),
      re2::RE2(R"((?s)<svg\b[^>]*>.*?</svg>)"),
  };
  for (const re2::RE2& noise : kNoise) re2::RE2::GlobalReplace(&html, noise, "");

  const HtmlTree fragment = HtmlTree::parse_body_fragment(html);
  std::string joined;
  joined.reserve(html.size() / 2);
  bool first = true;
  for_each_text(fragment.root(), [&](std::string_view text) {
    const std::string_view t = base::trim(text);
    if (t.empty()) return;
    if (!first) joined += '\n';
    joined.append(t);
    first = false;
  });
  return tidy(joined);
}

}  // namespace

std::string strip_html_noise(const HtmlTree& page) {
  const GumboNode* body = select_first(page.root(), selector("body"));
  if (body == nullptr) return {};
  if (std::optional<std::string> joined = joined_text_by_walk(body)) return tidy(*joined);
  return readable_text_by_reparse(body);
}

std::string strip_html_noise_by_reparse(const HtmlTree& page) {
  const GumboNode* body = select_first(page.root(), selector("body"));
  return body == nullptr ? std::string() : readable_text_by_reparse(body);
}

}  // namespace tallow::web
