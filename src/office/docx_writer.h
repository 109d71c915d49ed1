#pragma once
// The system's own Word writer over the zip layer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallow::office {

struct DocxRun {
  std::string text;  // kept as is; characters XML cannot hold are written as U+FFFD
  std::optional<std::string> east_asian_font;  // the run-fonts element with this attribute alone
};

struct DocxParagraph {
  std::optional<std::string> style_id;      // referred to only: the package defines no such style
  std::optional<std::uint32_t> line_spacing;  // the spacing element's line value alone (240ths
                                              // of a line, automatic rule)
  std::vector<DocxRun> runs;
};

// The writer's default package (one A4 section, the default styles, settings and properties)
// with `body` before the section settings. Throws Error "zip: {text}".
std::string write_docx_package(const std::vector<DocxParagraph>& body);

// A valid empty document: an empty body with one section (A4), the default styles, settings and
// properties. Throws Error "zip: {text}".
std::string write_empty_docx_package();

}  // namespace tallow::office
