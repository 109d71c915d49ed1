#pragma once
// The converter for HTML files (htm, html): the page is decoded, parsed by the HTML standard's
// rules and its body walked in document order; each h1..h6 opens a section, links with an address
// keep it in Markdown's bracket form, images give their alternative text, and head, script,
// style and noscript give nothing. At most 200 sections are kept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "docparse/document.h"

namespace tallow::docparse {

// Reads the whole file and converts it. Throws DocParseError Io when it cannot be read; nothing
// else fails.
ParsedDocument parse_html(const std::filesystem::path& path);

// Converts decoded page text; `byte_count` is the file's size and `stem` the title of last
// resort. Never fails.
ParsedDocument parse_html_text(std::string_view text, std::uint64_t byte_count,
                               std::optional<std::string> stem);

}  // namespace tallow::docparse
