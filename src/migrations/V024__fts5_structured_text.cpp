#include <string>
#include <string_view>

#include "base/unicode.h"
#include "json/reader.h"
#include "migrations/entries.h"
#include "migrations/support.h"

namespace tallow::migrations::entries {
namespace {

// This entry's own copy of the searchable text made from a recognition result, as it was when the
// entry was written: later changes to the live one must not change what the entry did.
// "name: value\n" per extracted field; values cut at 200 bytes on a character boundary with
// "..." after; lines added while the text stays within 8000 bytes, then "...(更多字段已截断)".
std::string structured_text_of(std::string_view structured_data) {
  constexpr std::size_t kMaxValueBytes = 200;
  constexpr std::size_t kMaxTextBytes = 8000;
  json::Value doc;
  try {
    doc = json::parse(structured_data);
  } catch (const json::SyntaxError&) {
    return {};
  }
  const json::Value* fields = doc.find("extracted_fields");
  if (fields == nullptr || !fields->is_array()) return {};
  const auto member = [](const json::Value& element, std::string_view key) {
    const json::Value* v = element.find(key);
    return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
  };
  std::string out;
  std::string line;
  for (const json::Value& element : fields->as_array()) {
    const std::string_view name = member(element, "field_name");
    const std::string_view value = member(element, "value");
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
    if (out.size() + line.size() > kMaxTextBytes) {
      out += "...(更多字段已截断)";
      break;
    }
    out += line;
  }
  return out;
}

}  // namespace

// The full-text table gains structured_text, filled from the recognition results' extracted
// fields so they become searchable.
void v024_fts5_structured_text(sqlite::Connection& conn) {
  support::rebuild_resources_fts(conn, /*with_structured_text=*/true);

  const auto results = support::read_text_pairs(
      conn,
      "SELECT fr.file_id, fr.structured_data FROM file_recognition_results fr"
      " WHERE fr.structured_data IS NOT NULL AND fr.structured_data != ''");
  for (const auto& [file_id, structured_data] : results) {
    const std::string text = structured_text_of(structured_data);
    try {
      conn.execute("UPDATE resources_fts SET structured_text = ?1 WHERE resource_id = ?2", text,
                   file_id);
    } catch (const sqlite::SqliteError&) {
      // One row that cannot be written does not stop the rest.
    }
  }
}

}  // namespace tallow::migrations::entries
