#pragma once
// The converter for PDF files.
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Throws DocParseError.
ParsedDocument parse_pdf(const std::filesystem::path& path);

}  // namespace tallow::docparse
