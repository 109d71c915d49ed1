#pragma once
// The converter for plain-text files (txt, log).
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// The first 1000 lines as collapsed text, in sections of 100 lines, with line_count, byte_count
// and encoding (and truncated, max_lines past 1000 lines). Throws DocParseError Io when the file
// cannot be read.
ParsedDocument parse_plain_text(const std::filesystem::path& path);

}  // namespace tallow::docparse
