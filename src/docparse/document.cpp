#include "docparse/document.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/unicode.h"

namespace tallow::docparse {

TALLOW_JSON_DEFINE_ENUM(DocumentKind, {DocumentKind::Markdown, "markdown"},
                        {DocumentKind::Docx, "docx"}, {DocumentKind::Xlsx, "xlsx"},
                        {DocumentKind::Pdf, "pdf"}, {DocumentKind::Csv, "csv"},
                        {DocumentKind::Txt, "txt"}, {DocumentKind::Html, "html"},
                        {DocumentKind::Pptx, "pptx"}, {DocumentKind::Image, "image"},
                        {DocumentKind::Unknown, "unknown"})

TALLOW_JSON_DEFINE_RECORD(DocumentSection, "DocumentSection",
                          field("level", &DocumentSection::level),
                          field("title", &DocumentSection::title),
                          field("text", &DocumentSection::text))

TALLOW_JSON_DEFINE_RECORD(ParsedDocument, "ParsedDocument", field("mime", &ParsedDocument::mime),
                          field("kind", &ParsedDocument::kind),
                          field("title", &ParsedDocument::title),
                          field("plain_text", &ParsedDocument::plain_text),
                          field("sections", &ParsedDocument::sections),
                          field("metadata", &ParsedDocument::metadata))

std::string_view doc_parse_error_prefix(DocParseErrorKind kind) noexcept {
  switch (kind) {
    case DocParseErrorKind::Io:
      return "文件读取失败: ";
    case DocParseErrorKind::UnrecognisedType:
      return "未识别的文件类型(根据扩展名推断失败): ";
    case DocParseErrorKind::Markdown:
      return "Markdown 解析失败: ";
    case DocParseErrorKind::Docx:
      return "DOCX 解析失败: ";
    case DocParseErrorKind::Xlsx:
      return "XLSX 解析失败: ";
    case DocParseErrorKind::Pdf:
      return "PDF 解析失败: ";
    case DocParseErrorKind::Csv:
      return "CSV 解析失败: ";
    case DocParseErrorKind::Pptx:
      return "PPTX 解析失败: ";
  }
  return "";
}

DocParseError::DocParseError(DocParseErrorKind kind, std::string payload)
    : Error(std::string(doc_parse_error_prefix(kind)) + payload),
      kind_(kind),
      payload_(std::move(payload)) {}

DocParseError DocParseError::io(int code) {
  return DocParseError(DocParseErrorKind::Io, base::os_error_text(code));
}

DocParseError DocParseError::unrecognised_type(const std::optional<std::string>& extension) {
  return DocParseError(DocParseErrorKind::UnrecognisedType, debug_optional_text(extension));
}

namespace {

// Printable in the debug form: not a control, separator-other or unassigned-ish character. The
// common cases matter: ASCII controls, C1 controls, line/paragraph separators, BOM, U+FFFD
// stays printable.
bool is_debug_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064))
    return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  const std::string& s = *text;
  for (std::size_t pos = 0; pos < s.size();) {
    const base::Utf8Step step = base::decode_utf8(s, pos);
    const char32_t c = step.code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_debug_printable(c))
          base::append_utf8(c, out);
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    pos += step.length;
  }
  out += "\")";
  return out;
}

}  // namespace tallow::docparse
