#pragma once
// The converter for Markdown files (md, markdown).
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Throws DocParseError.
ParsedDocument parse_markdown(const std::filesystem::path& path);

}  // namespace tallow::docparse
