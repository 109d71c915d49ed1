#pragma once
// Markdown to the bytes of a Word, Excel or PowerPoint file. Word and Excel are built in memory
// by the system's own writers; PowerPoint is made by the office tool (a "create" run, then one
// batch of slides and text boxes) in a private temporary folder.
#include <string>
#include <string_view>
#include <vector>

namespace tallow::office {

// One paragraph per heading, paragraph, list item and table row, each one run in the East Asian
// font "SimSun"; headings styled "Heading1" to "Heading6"; list items prefixed "• " or "1. ";
// table rows as their cells joined by " | "; inline markup reduced to its text. Throws Error
// "zip: {text}" when the package cannot be built.
std::string markdown_to_docx(std::string_view markdown);

// One sheet "Sheet{n}" per table, header row at row 0; without tables, one sheet "Sheet1" whose
// column A holds the text's non-blank lines. Throws the XLSX writer's XlsxError.
std::string markdown_to_xlsx(std::string_view markdown);

struct MarkdownSlide {
  std::string title;               // may be empty
  std::vector<std::string> lines;  // never an empty line

  bool operator==(const MarkdownSlide&) const = default;
};

// Level 1 and 2 headings open slides; paragraphs, other headings and list items ("• " + text)
// become lines. Never fails.
std::vector<MarkdownSlide> markdown_to_slides(std::string_view markdown);

// The batch request for the office tool: per slide an "add" of a blank slide, then a title box
// and a body box when they have text. Compact JSON, object keys in ascending byte order.
std::string build_slide_batch_commands(const std::vector<MarkdownSlide>& slides);

// Makes the presentation with the office tool and returns its bytes. Throws Error with the
// detail texts: "未找到 Ploverkit binary(请设 PLOVERKIT_BIN 环境变量或装 install.ps1)",
// "spawn create: {text}", "Ploverkit create exit={code} stderr={first line}",
// "batch {kind}: {message}", "read tempfile {path}: {text}". The temporary file and its private
// folder are removed on every path.
std::string markdown_to_pptx(std::string_view markdown);

}  // namespace tallow::office
