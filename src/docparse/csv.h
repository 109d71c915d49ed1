#pragma once
// The converters for CSV files: the first 200 records, or one window.
#include <filesystem>

#include "docparse/document.h"

namespace tallow::docparse {

// Header and the first 200 records, 50 fields each. Throws DocParseError Io or Csv.
ParsedDocument parse_csv(const std::filesystem::path& path);

// One window of records and fields (limits clamped to 1..2000 and 1..200). Throws DocParseError
// Io or Csv.
ParsedDocument parse_csv_range(const std::filesystem::path& path,
                               const TabularRangeOptions& options);

}  // namespace tallow::docparse
