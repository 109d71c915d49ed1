#pragma once
// The converter for image files (png, jpg, jpeg, tif, tiff): no text, only the mark that the
// file needs optical character recognition, which happens elsewhere.
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Reads only the file's size, never its content. Throws DocParseError Io when the size cannot be
// read.
ParsedDocument parse_image(const std::filesystem::path& path);

}  // namespace tallow::docparse
