#pragma once
// The converter for Markdown files (md, markdown): plain CommonMark, no extensions; one section
// per heading, and one untitled section for the text before the first heading.
#include <filesystem>
#include <string_view>

#include "docparse/document.h"

namespace tallow::docparse {

// Reads the file as UTF-8 and converts it. Throws DocParseError Io when the file cannot be read
// or is not valid UTF-8; the conversion itself never fails.
ParsedDocument parse_markdown(const std::filesystem::path& path);

// Converts Markdown text (valid UTF-8). Never fails.
ParsedDocument parse_markdown_text(std::string_view text);

}  // namespace tallow::docparse
