#pragma once
// The converter for PowerPoint presentations (pptx): one section per slide part in the order of
// the parts' numbers, with the notes of the notes-slide part of the same number; at most 200
// slides and 5000 characters per slide. Only slide, notes-slide and core-properties parts are
// read, found by their names.
#include <filesystem>
#include <string>
#include <string_view>

#include "docparse/document.h"

namespace tallow::docparse {

// Throws DocParseError: Io when the file cannot be opened, Pptx when it is not a zip archive or a
// slide part cannot be read or parsed. Notes and core properties never fail the conversion.
ParsedDocument parse_pptx(const std::filesystem::path& path, zip::ReadBudget* budget = nullptr);

// The text of the a:t runs of one slide or notes-slide part: each run followed by a space, each
// a:p paragraph by a line feed. Throws Error "xml parse: {description}" for malformed XML, or
// "xml unescape: {description}" for an unknown entity.
std::string pptx_slide_text(std::string_view part_xml);

}  // namespace tallow::docparse
