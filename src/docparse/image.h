#pragma once
// The converter for image files (png, jpg, jpeg, tif, tiff).
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Throws DocParseError.
ParsedDocument parse_image(const std::filesystem::path& path);

}  // namespace tallow::docparse
