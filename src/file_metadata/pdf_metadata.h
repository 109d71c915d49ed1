#pragma once
// The PDF part of a file's metadata: page count, header version and the document information
// dictionary.
#include <filesystem>
#include <optional>

#include "json/value.h"

namespace tallow::file_metadata {

// "pages" always, "pdfVersion" when the header names one, and "title", "author", "subject",
// "keywords", "creator", "producer", "createdAt", "modifiedAt" from the Info entries that hold a
// direct boolean, number, name or string (strings decoded as PDF text strings: UTF-16BE after FE
// FF, UTF-8 after EF BB BF, else PDFDocEncoding). None when the file cannot be read or parsed as
// a PDF. Never fails.
std::optional<json::Object> extract_pdf_info_metadata(const std::filesystem::path& path);

}  // namespace tallow::file_metadata
