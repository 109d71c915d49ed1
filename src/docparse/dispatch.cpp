/*
 * Picks a converter by file extension and runs it under limits on inflated data and text length.
 * Two tables, one for whole documents and one for tabular windows, map extensions to functions of
 * a common signature, with small adapters bridging the converters' differing parameters. Both
 * public functions follow the same path: choose() finds the entry or throws, then bounded()
 * creates a new budget, calls the converter and checks the outcome. The content plays no part in
 * the choice.
 */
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
#include "zip/zip_reader.h"

namespace tallow::docparse {
namespace {

using Budget = zip::ReadBudget;

// The one place converters are registered: lower-cased extension to converter. Converters that
// inflate zip parts charge them to the conversion's budget.
struct DocumentConverter {
  // Must be written in lower case without the dot, since choose() compares it exactly with the
  // result of lower_extension.
  std::string_view extension;
  ParsedDocument (*convert)(const std::filesystem::path&, Budget&);
};

// Adapts a converter that takes no budget to the table's signature. The function is a template
// argument, so each instance is a plain function whose address can stand in a constexpr table.
template <ParsedDocument (*Convert)(const std::filesystem::path&)>
ParsedDocument unzipped(const std::filesystem::path& path, Budget&) {
  return Convert(path);
}
ParsedDocument spreadsheet(const std::filesystem::path& path, Budget& budget) {
  return parse_spreadsheet(path, &budget);
}
ParsedDocument docx(const std::filesystem::path& path, Budget& budget) {
  return parse_docx(path, &budget);
}
ParsedDocument pptx(const std::filesystem::path& path, Budget& budget) {
  return parse_pptx(path, &budget);
}

constexpr DocumentConverter kDocumentConverters[] = {
    {"md", unzipped<parse_markdown>},
    {"markdown", unzipped<parse_markdown>},
    {"xlsx", spreadsheet},
    {"xlsm", spreadsheet},
    {"xlsb", spreadsheet},
    {"xls", spreadsheet},
    {"ods", spreadsheet},
    {"csv", unzipped<parse_csv>},
    {"txt", unzipped<parse_plain_text>},
    {"log", unzipped<parse_plain_text>},
    {"htm", unzipped<parse_html>},
    {"html", unzipped<parse_html>},
    {"pdf", unzipped<parse_pdf>},
    {"png", unzipped<parse_image>},
    {"jpg", unzipped<parse_image>},
    {"jpeg", unzipped<parse_image>},
    {"tif", unzipped<parse_image>},
    {"tiff", unzipped<parse_image>},
    {"docx", docx},
    {"pptx", pptx},
};

struct TabularConverter {
  std::string_view extension;
  ParsedDocument (*convert)(const std::filesystem::path&, const TabularRangeOptions&, Budget&);
};

ParsedDocument spreadsheet_range(const std::filesystem::path& path,
                                 const TabularRangeOptions& options, Budget& budget) {
  return parse_spreadsheet_range(path, options, &budget);
}
ParsedDocument csv_range(const std::filesystem::path& path, const TabularRangeOptions& options,
                         Budget&) {
  return parse_csv_range(path, options);
}

// A subset of the extensions above: a window request for a pdf or docx file ends in the
// unrecognised type error although the whole document can be converted.
constexpr TabularConverter kTabularConverters[] = {
    {"xlsx", spreadsheet_range}, {"xlsm", spreadsheet_range}, {"xlsb", spreadsheet_range},
    {"xls", spreadsheet_range},  {"ods", spreadsheet_range},  {"csv", csv_range},
};

// Serves both tables; it needs only an extension member. The reference returned points into the
// static table and stays valid after the call.
template <class Converter, std::size_t N>
const Converter& choose(const Converter (&table)[N], const std::filesystem::path& path) {
  const std::optional<std::string> extension = lower_extension(path);
  if (extension)
    for (const Converter& c : table)
      if (c.extension == *extension) return c;
  // Reached both without an extension and with an unlisted one; the optional passed along lets the
  // error tell the two apart.
  throw DocParseError::unrecognised_type(extension);
}

// Runs one conversion under the bounds. A read stopped by the budget fails the conversion even
// where a converter drops the failed part and carries on (notes, core properties).
template <class Conversion>
ParsedDocument bounded(const Conversion& conversion) {
  // Each conversion gets its own budget, so the parts of one file share the limit while separate
  // calls don't affect each other.
  Budget budget(kMaxInflatedBytes);
  ParsedDocument doc;
  try {
    doc = conversion(budget);
  } catch (const zip::ReadBudgetExceeded&) {
    throw DocParseError::inflated_too_large();
  }
  // Needed besides the catch because a converter may have swallowed the exception itself. It comes
  // before the length check, so a document over both limits is reported as inflated too large.
  if (budget.exceeded()) throw DocParseError::inflated_too_large();
  // Measured in bytes, after the conversion has finished, and on plain_text alone; a text of
  // exactly kMaxTextBytes passes.
  if (doc.plain_text.size() > kMaxTextBytes) throw DocParseError::text_too_long();
  return doc;
}

}  // namespace

ParsedDocument parse_document_file(const std::filesystem::path& path) {
  // Chosen outside bounded(), so an unknown extension fails before a budget exists or a converter
  // touches the file.
  const DocumentConverter& converter = choose(kDocumentConverters, path);
  return bounded([&](Budget& budget) { return converter.convert(path, budget); });
}

ParsedDocument parse_tabular_document_range(const std::filesystem::path& path,
                                            const TabularRangeOptions& options) {
  const TabularConverter& converter = choose(kTabularConverters, path);
  return bounded([&](Budget& budget) { return converter.convert(path, options, budget); });
}

}  // namespace tallow::docparse
