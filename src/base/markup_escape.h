#pragma once
// Text placed into HTML or XML markup.
#include <string>
#include <string_view>

namespace tallow::base {

// Appends `text` for an element's content or a double-quoted attribute value: "&", "<", ">" and
// '"' as "&amp;", "&lt;", "&gt;" and "&quot;", every other byte as it is. Never fails.
void append_markup_escaped(std::string& out, std::string_view text);

// The same, as a new text.
std::string escape_markup(std::string_view text);

}  // namespace tallow::base
