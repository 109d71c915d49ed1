#pragma once
// The converter for HTML pages (htm, html).
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Throws DocParseError.
ParsedDocument parse_html(const std::filesystem::path& path);

}  // namespace tallow::docparse
