#pragma once
// Bounds the work a page can make the HTML parser do. The parser's algorithms are linear in the
// depth of the open elements and in the attributes of a tag for every tag they meet, so a page of
// a million nested <div>s, or one tag with 100,000 attributes, would take hours. Before parsing,
// a light scan of the markup drops what no real page needs: start tags that would nest deeper than
// kMaxHtmlNesting (with their end tags; their content stays, one level up), attributes past
// kMaxHtmlAttributes in one tag, and repeated <html> and <body> tags past the first few, whose
// only effect is to merge attributes. Text is never dropped.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallow::docparse {

inline constexpr std::size_t kMaxHtmlNesting = 512;
inline constexpr std::size_t kMaxHtmlAttributes = 256;

// The markup with those tags and attributes left out, or none when nothing had to go.
std::optional<std::string> bound_html_markup(std::string_view markup);

}  // namespace tallow::docparse
