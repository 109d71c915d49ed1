#pragma once
// The record every converter returns, its JSON form, and the error every converter reports.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/codec.h"

namespace tallow::zip {
class ReadBudget;
}

namespace tallow::docparse {

// The bounds of one conversion through the library's entries: the zip part data inflated in
// all (a part read again counts again), and the text returned.
inline constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxTextBytes = std::uint64_t{64} << 20;

// The converter family; written in JSON as its lower-case name.
enum class DocumentKind { Markdown, Docx, Xlsx, Pdf, Csv, Txt, Html, Pptx, Image, Unknown };
TALLOW_JSON_DECLARE_ENUM(DocumentKind);

struct DocumentSection {
  std::uint8_t level = 0;            // heading depth; 0 for untitled and tabular sections
  std::optional<std::string> title;  // null when absent
  std::string text;

  bool operator==(const DocumentSection&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DocumentSection);

// One conversion's result. The JSON form always holds the six keys mime, kind, title,
// plain_text, sections and metadata, in that order; metadata keys in ascending byte order.
struct ParsedDocument {
  std::string mime;
  DocumentKind kind = DocumentKind::Unknown;
  std::optional<std::string> title;
  std::string plain_text;
  std::vector<DocumentSection> sections;
  std::map<std::string, std::string> metadata;

  bool operator==(const ParsedDocument&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ParsedDocument);

// The window of rows and columns for the tabular entry. Values are kept as the caller gives
// them; the converters clamp the limits.
struct TabularRangeOptions {
  std::optional<std::string> sheet;  // absent: the first sheet (not used for CSV)
  std::uint64_t start_row = 0;
  std::uint64_t row_limit = 0;
  std::uint64_t start_col = 0;
  std::uint64_t col_limit = 0;
};

// TooLarge: a conversion stopped at one of its bounds; its display text has no prefix.
enum class DocParseErrorKind {
  Io,
  UnrecognisedType,
  Markdown,
  Docx,
  Xlsx,
  Pdf,
  Csv,
  Pptx,
  TooLarge
};

// A failed conversion. what() is the display text: the kind's fixed prefix and the payload.
class DocParseError : public Error {
 public:
  DocParseError(DocParseErrorKind kind, std::string payload);

  // Io with the operating system's description of errno `code`.
  static DocParseError io(int code);
  // UnrecognisedType with the lower-cased extension, or none when the file has no usable one.
  static DocParseError unrecognised_type(const std::optional<std::string>& extension);
  // TooLarge: more than kMaxInflatedBytes inflated.
  static DocParseError inflated_too_large();
  // TooLarge: more than kMaxTextBytes of text.
  static DocParseError text_too_long();

  DocParseErrorKind kind() const noexcept { return kind_; }
  // The text after the prefix.
  const std::string& payload() const noexcept { return payload_; }

 private:
  DocParseErrorKind kind_;
  std::string payload_;
};

// The display prefix of a kind, e.g. "XLSX 解析失败: ".
std::string_view doc_parse_error_prefix(DocParseErrorKind kind) noexcept;

// The debug form of an optional text: None, or Some("...") with \", \\, \t, \r, \n, \0 and
// \u{hex} escapes.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace tallow::docparse
