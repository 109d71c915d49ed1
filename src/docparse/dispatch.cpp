#include "docparse/dispatch.h"

#include <string_view>

#include "docparse/csv.h"
#include "docparse/docx.h"
#include "docparse/html.h"
#include "docparse/image.h"
#include "docparse/markdown.h"
#include "docparse/pdf.h"
#include "docparse/plain_text.h"
#include "docparse/pptx.h"
#include "docparse/spreadsheet.h"
#include "docparse/text.h"

namespace tallow::docparse {
namespace {

// The one place converters are registered: lower-cased extension to converter.
struct DocumentConverter {
  std::string_view extension;
  ParsedDocument (*convert)(const std::filesystem::path&);
};

constexpr DocumentConverter kDocumentConverters[] = {
    {"md", parse_markdown},      {"markdown", parse_markdown}, {"xlsx", parse_spreadsheet},
    {"xlsm", parse_spreadsheet}, {"xlsb", parse_spreadsheet},  {"xls", parse_spreadsheet},
    {"ods", parse_spreadsheet},  {"csv", parse_csv},           {"txt", parse_plain_text},
    {"log", parse_plain_text},   {"htm", parse_html},          {"html", parse_html},
    {"pdf", parse_pdf},          {"png", parse_image},         {"jpg", parse_image},
    {"jpeg", parse_image},       {"tif", parse_image},         {"tiff", parse_image},
    {"docx", parse_docx},        {"pptx", parse_pptx},
};

struct TabularConverter {
  std::string_view extension;
  ParsedDocument (*convert)(const std::filesystem::path&, const TabularRangeOptions&);
};

constexpr TabularConverter kTabularConverters[] = {
    {"xlsx", parse_spreadsheet_range}, {"xlsm", parse_spreadsheet_range},
    {"xlsb", parse_spreadsheet_range}, {"xls", parse_spreadsheet_range},
    {"ods", parse_spreadsheet_range},  {"csv", parse_csv_range},
};

template <class Converter, std::size_t N>
const Converter& choose(const Converter (&table)[N], const std::filesystem::path& path) {
  const std::optional<std::string> extension = lower_extension(path);
  if (extension)
    for (const Converter& c : table)
      if (c.extension == *extension) return c;
  throw DocParseError::unrecognised_type(extension);
}

}  // namespace

ParsedDocument parse_document_file(const std::filesystem::path& path) {
  return choose(kDocumentConverters, path).convert(path);
}

ParsedDocument parse_tabular_document_range(const std::filesystem::path& path,
                                            const TabularRangeOptions& options) {
  return choose(kTabularConverters, path).convert(path, options);
}

}  // namespace tallow::docparse
