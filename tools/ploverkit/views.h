#pragma once
// The tool's views of a document: a PDF, a PNG of the first page, and an inert HTML page.
#include <filesystem>
#include <string>

namespace tallow::ploverkit {

// Converts an Office document (OOXML, legacy, OpenDocument, RTF, CSV) to PDF through LibreOffice,
// or copies a PDF; `out` appears only when complete. Throws ToolError (missing input, the
// conversion's text, such as "不支持的格式: .{ext}").
void view_pdf(const std::filesystem::path& input, const std::filesystem::path& out);

// Renders page 1 of a PDF (an Office document through a PDF first) at 72 dpi, at most 4,096
// pixels a side, to a PNG at `out`, written whole or not at all. Throws ToolError.
void view_screenshot(const std::filesystem::path& input, const std::filesystem::path& out);

// A self-contained HTML page of the document's headings, paragraphs and tables (each sheet a
// table, a section per slide). Text is escaped; no script, event attribute, style or address
// comes from the document. Throws ToolError as Package::open.
std::string view_html(const std::filesystem::path& input);

// Encodes 8-bit RGB rows (`stride` bytes apart) as a PNG with fast compression. Throws ToolError.
std::string encode_png_rgb(const unsigned char* rgb, int width, int height, std::size_t stride);

}  // namespace tallow::ploverkit
