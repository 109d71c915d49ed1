#pragma once
// The converter for PDF files. The text comes from pdftotext in a child process under a time and
// memory limit, so a malformed PDF can neither crash nor hang the caller; one section per page.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "docparse/document.h"

namespace tallow::docparse {

inline constexpr std::chrono::seconds kPdfTextTimeLimit{60};

// The program that extracts the text: the PDF on its standard input, UTF-8 text on its standard
// output, a form feed behind every page.
struct PdfTextTool {
  std::vector<std::string> argv;
  std::chrono::milliseconds time_limit = kPdfTextTimeLimit;
  std::size_t max_text_bytes = std::size_t{512} << 20;  // no document of sense needs more
};

// pdftotext under prlimit, which caps its address space at 4 GiB.
const PdfTextTool& default_pdf_text_tool();

// Reads the whole file and converts it. Throws DocParseError: Io when the file cannot be read,
// Pdf when the extractor fails (its own description), fails internally (the internal-failure
// lead-in and its message), runs past kPdfTextTimeLimit or cannot be started.
ParsedDocument parse_pdf(const std::filesystem::path& path);

// The text of every page of a PDF document in page order, a form feed between two pages. Throws
// DocParseError Pdf as parse_pdf.
std::string extract_pdf_text(std::string bytes, const PdfTextTool& tool = default_pdf_text_tool());

// The document of an extracted text: one piece per form feed, a section for each piece with text.
ParsedDocument pdf_document_from_text(std::string_view text, std::uint64_t byte_size,
                                      std::optional<std::string> title);

}  // namespace tallow::docparse
