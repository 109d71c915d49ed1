#pragma once
// The searchable text made from a file's recognition result.
#include <string>
#include <string_view>

namespace tallow::data_table {

// Renders the "extracted_fields" of a structured-data JSON text as lines "name: value\n" for the
// full-text table. Values above 200 bytes are cut on a character boundary and followed by "...";
// lines are appended while the text stays within 8,000 bytes, then "...(更多字段已截断)" ends it.
// Never fails: input that is not JSON or has no "extracted_fields" array gives the empty text.
std::string build_structured_text_from_extracted_fields(std::string_view structured_data);

}  // namespace tallow::data_table
