#pragma once
// The library's two entries: a converter chosen by the file's extension alone.
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Both entries bound each conversion: at most kMaxInflatedBytes of zip part data inflated in all
// (reading stops there) and at most kMaxTextBytes of plain text; past either they throw
// DocParseError TooLarge.

// Converts any supported format (md, markdown, xlsx, xlsm, xlsb, xls, ods, csv, txt, log, htm,
// html, pdf, png, jpg, jpeg, tif, tiff, docx, pptx; ASCII case ignored). Throws DocParseError:
// UnrecognisedType for any other extension or none, TooLarge past the bounds, else the
// converter's own error.
ParsedDocument parse_document_file(const std::filesystem::path& path);

// Converts one window of a workbook (xlsx, xlsm, xlsb, xls, ods) or CSV file. Throws
// DocParseError: UnrecognisedType for every other extension, TooLarge past the bounds, else the
// converter's own error.
ParsedDocument parse_tabular_document_range(const std::filesystem::path& path,
                                            const TabularRangeOptions& options);

}  // namespace tallow::docparse
