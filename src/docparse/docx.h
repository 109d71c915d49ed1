#pragma once
// The converter for Word documents (docx): the main document body's paragraphs and tables in
// order, a section per heading paragraph (styles Heading1..Heading6, "heading 1".."heading 6"),
// and the core properties' title, creator and times. Headers, footers, notes, comments, text boxes
// and the runs inside hyperlinks or tracked changes are not read.
#include <filesystem>
#include <string>

#include "docparse/document.h"

namespace tallow::docparse {

// Reads the whole file and converts it. Throws DocParseError: Io when the file cannot be read,
// Docx when the package cannot be opened (not a zip archive, no main document part, malformed
// XML).
ParsedDocument parse_docx(const std::filesystem::path& path);

// The conversion of a package's bytes; throws DocParseError Docx as parse_docx.
ParsedDocument parse_docx_bytes(std::string bytes);

}  // namespace tallow::docparse
