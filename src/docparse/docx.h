#pragma once
// The converter for Word documents (docx): the main document body's paragraphs and tables in
// order, a section per heading paragraph (styles Heading1..Heading6, "heading 1".."heading 6"),
// and the core properties' title, creator and times. A paragraph's text is every run in it, also
// inside hyperlinks, fields, smart tags, content controls and tracked insertions; tracked
// deletions and field instructions are not read, nor are headers, footers, notes, comments and
// text boxes.
#include <filesystem>
#include <string>

#include "docparse/document.h"

namespace tallow::docparse {

// Reads the whole file and converts it; every part inflated counts against `budget` when it is
// set. Throws DocParseError: Io when the file cannot be read, Docx when the package cannot be
// opened (not a zip archive, no main document part, malformed XML); zip::ReadBudgetExceeded when
// the budget runs out.
ParsedDocument parse_docx(const std::filesystem::path& path, zip::ReadBudget* budget = nullptr);

// The conversion of a package's bytes; throws as parse_docx.
ParsedDocument parse_docx_bytes(std::string bytes, zip::ReadBudget* budget = nullptr);

}  // namespace tallow::docparse
