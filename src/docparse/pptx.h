#pragma once
// The converter for PowerPoint presentations (pptx).
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Throws DocParseError.
ParsedDocument parse_pptx(const std::filesystem::path& path);

}  // namespace tallow::docparse
