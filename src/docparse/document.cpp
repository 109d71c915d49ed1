/*
 * Binds the result record and its kind to their JSON names and builds the display text of
 * conversion errors. The static makers pick a kind and a payload and go through the one
 * constructor, which puts the kind's prefix before the payload. Kind and payload are also kept
 * apart, so callers can read either without taking what() to pieces.
 */
#include "docparse/document.h"

#include "base/fs.h"
#include "json/debug_text.h"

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
  // The views returned point at string literals, so they stay valid for the whole run.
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
    case DocParseErrorKind::TooLarge:
      return "";
  }
  return "";
}

// The base is built before the members, so the message copies `payload` before it is moved into
// payload_. Csv with payload "x" gives what() "CSV 解析失败: x" and payload() "x".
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

// The figure in the text is written by hand and has to follow kMaxInflatedBytes, 256 << 20.
DocParseError DocParseError::inflated_too_large() {
  return DocParseError(DocParseErrorKind::TooLarge, "文档过大，已停止解析（解压后超过 256 MiB）");
}

DocParseError DocParseError::text_too_long() {
  return DocParseError(DocParseErrorKind::TooLarge, "文档文本过长（超过 64 MiB）");
}

// Absent and empty stay distinct: no value gives None, an empty text gives Some("").
std::string debug_optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + json::debug_quoted(*text) + ")" : "None";
}

}  // namespace tallow::docparse
