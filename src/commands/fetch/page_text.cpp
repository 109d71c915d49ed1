/*
 * Extracts a page's title and its readable text from a parsed HTML tree. For the text, the body is
 * serialized, noisy elements are cut out by pattern, and the rest is parsed again so that its text
 * nodes can be joined and tidied.
 */
#include "commands/fetch/page_text.h"

#include <re2/re2.h>

#include "base/unicode.h"

namespace tallow::commands::fetch {
namespace {

const web::Selector& selector(std::string_view text) {
  // The two selectors are fixed; parsing them cannot fail.
  static const web::Selector title = *web::Selector::parse("title");
  static const web::Selector body = *web::Selector::parse("body");
  // Any text other than "title" yields the body selector, so a third selector needs its own
  // branch.
  return text == "title" ? title : body;
}

// Empty lines that follow another empty line go; every line is trimmed.
std::string tidy_lines(std::string_view joined) {
  std::string out;
  out.reserve(joined.size());
  bool previous_empty = false;
  std::size_t start = 0;
  // The test is <= so that empty input and the piece after a final newline still count as a line.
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
      // "a\n\n\nb" becomes "a\n\nb\n": the second empty line is dropped.
      if (!previous_empty) out += '\n';
      previous_empty = true;
    }
    if (end == joined.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string extract_page_title(const web::HtmlTree& page) {
  const GumboNode* title = web::select_first(page.root(), selector("title"));
  if (title == nullptr) return {};
  return std::string(base::trim(web::text_content(title)));
}

std::string strip_html_noise(const web::HtmlTree& page) {
  const GumboNode* body = web::select_first(page.root(), selector("body"));
  if (body == nullptr) return {};
  std::string html = web::serialize_children(body);
  static const re2::RE2 kNoise[] = {
      re2::RE2(R"((?s)<script\b[^>]*>.*?</script>)"),
      re2::RE2(R"((?s)<style\b[^>]*>.*?</style>)"),
      re2::RE2(R"((?s)<noscript\b[^>]*>.*?</noscript>)"),
      re2::RE2(R"((?s)<svg\b[^>]*>.*?</svg>)"),
  };
  // This must come before the second parse, or script and style source would be collected as text.
  for (const re2::RE2& noise : kNoise) re2::RE2::GlobalReplace(&html, noise, "");

  const web::HtmlTree fragment = web::HtmlTree::parse_body_fragment(html);
  std::string joined;
  joined.reserve(html.size() / 2);
  bool first = true;
  // Each non-blank text node starts a new line, so "Hello <b>big</b> world" gives three lines.
  web::for_each_text(fragment.root(), [&](std::string_view text) {
    const std::string_view t = base::trim(text);
    if (t.empty()) return;
    if (!first) joined += '\n';
    joined.append(t);
    first = false;
  });
  return std::string(base::trim(tidy_lines(joined)));
}

}  // namespace tallow::commands::fetch
