#include "data_table/mirror.h"

#include <unicode/uchar.h>

#include "base/unicode.h"

namespace tallow::data_table {

namespace {

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Copies the characters `keep` accepts and writes "_" for every other one (an ill-formed unit
// counts as one character).
template <class Keep>
std::string replace_characters(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    if (step.valid && keep(step.code_point)) {
      out.append(text.substr(pos, step.length));
    } else {
      out += '_';
    }
    pos += step.length;
  }
  return out;
}

}  // namespace

std::string sanitize_mirror_identifier(std::string_view text) {
  return replace_characters(text, is_alphanumeric);
}

std::string mirror_table_name(std::string_view resource_id) {
  return "data_" + sanitize_mirror_identifier(resource_id);
}

std::string saved_view_prefix(std::string_view resource_id) {
  std::string id(resource_id);
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  return "view_" + id + "__";
}

std::string_view mirror_source_label(std::string_view name,
                                     const std::optional<std::string>& group_id,
                                     const std::optional<std::string>& semantic_path) {
  if (group_id && semantic_path && !semantic_path->empty()) return *semantic_path;
  return name;
}

std::string sanitize_mirror_column_name(std::string_view label) {
  std::string out = replace_characters(label, [](char32_t c) {
    return c == U'_' || (c >= 0x4E00 && c <= 0x9FFF) || is_alphanumeric(c);
  });
  if (out.empty()) return "col";
  if (out.front() >= '0' && out.front() <= '9') out.insert(0, "c_");
  return out;
}

bool is_numeric_field_type(std::string_view field_type) {
  return field_type == "number" || field_type == "integer" || field_type == "currency" ||
         field_type == "percentage";
}

std::string_view mirror_column_type(std::string_view field_type) {
  if (is_numeric_field_type(field_type)) return "REAL";
  if (field_type == "boolean") return "INTEGER";
  return "TEXT";
}

}  // namespace tallow::data_table
