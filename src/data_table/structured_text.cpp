/*
 * Parses a structured-data JSON text and flattens its extracted fields into bounded plain text,
 * building each line in a reused buffer before testing whether it still fits. An entry without a
 * name and without a value adds no line.
 */
#include "data_table/structured_text.h"

#include "base/unicode.h"
#include "json/reader.h"

namespace tallow::data_table {

namespace {

constexpr size_t kMaxValueBytes = 200;
constexpr size_t kMaxTextBytes = 8000;
constexpr std::string_view kTruncatedSuffix = "...(更多字段已截断)";

std::string_view string_member(const json::Value& element, std::string_view key) {
  const json::Value* v = element.find(key);
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

}  // namespace

std::string build_structured_text_from_extracted_fields(std::string_view structured_data) {
  json::Value doc;
  try {
    doc = json::parse(structured_data);
  } catch (const json::SyntaxError&) {
    return {};
  }
  const json::Value* fields = doc.find("extracted_fields");
  if (fields == nullptr || !fields->is_array()) return {};

  std::string out;
  out.reserve(2048);
  std::string line;
  for (const json::Value& element : fields->as_array()) {
    const std::string_view name = string_member(element, "field_name");
    std::string_view value = string_member(element, "value");
    if (name.empty() && value.empty()) continue;

    line.assign(name);
    line += ": ";
    if (value.size() > kMaxValueBytes) {
      line += base::cut_to_bytes(value, kMaxValueBytes);
      line += "...";
    } else {
      line += value;
    }
    line += '\n';

    // The test counts the whole line with its newline, so no line is split: with 7,990 bytes held,
    // a 10-byte line still fits and an 11-byte one ends the text. The suffix comes on top of the
    // limit.
    if (out.size() + line.size() > kMaxTextBytes) {
      out += kTruncatedSuffix;
      break;
    }
    out += line;
  }
  return out;
}

}  // namespace tallow::data_table
