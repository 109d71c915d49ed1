#pragma once
// The readable parts of a parsed page: its title, and its body's text with scripts, styles,
// noscript blocks and inline SVG taken out, one text run per line.
#include <string>
#include <string_view>

#include "web/html.h"

namespace tallow::web {

// The first title element's text, trimmed; empty without one.
std::string extract_page_title(const HtmlTree& page);

// The body's readable text (empty without a body): its contents serialised, the script, style,
// noscript and svg elements cut out of that text, the rest parsed again as body content, every
// non-blank text node trimmed on a line of its own, runs of empty lines shrunk to one. Most pages
// are read from their tree in one walk, without the second parse; the rest take the long way.
// Never fails.
std::string strip_html_noise(const HtmlTree& page);

// The same text, always the long way (serialised, cut and parsed again): slower, for checking
// the walk. Never fails.
std::string strip_html_noise_by_reparse(const HtmlTree& page);

}  // namespace tallow::web
