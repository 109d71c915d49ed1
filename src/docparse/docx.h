#pragma once
// The converter for Word documents (docx).
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Throws DocParseError.
ParsedDocument parse_docx(const std::filesystem::path& path);

}  // namespace tallow::docparse
