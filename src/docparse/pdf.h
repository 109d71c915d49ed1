#pragma once
// The converter for PDF files. The text comes from pdftotext in a child process under a time and
// memory limit, so a malformed PDF can neither crash nor hang the caller; one section per page.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "docparse/document.h"

namespace tallow::docparse {

inline constexpr std::chrono::seconds kPdfTextTimeLimit{60};

// Reads the whole file and converts it. Throws DocParseError: Io when the file cannot be read,
// Pdf when the extractor fails (its own description), fails internally (the internal-failure
// lead-in and its message), runs past kPdfTextTimeLimit or cannot be started.
ParsedDocument parse_pdf(const std::filesystem::path& path);

// The text of every page of a PDF document in page order, a form feed between two pages. Throws
// DocParseError Pdf as parse_pdf.
std::string extract_pdf_text(std::string bytes);

// The document of an extracted text: one piece per form feed, a section for each piece with text.
ParsedDocument pdf_document_from_text(std::string_view text, std::uint64_t byte_size,
                                      std::optional<std::string> title);

}  // namespace tallow::docparse
