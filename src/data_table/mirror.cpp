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

}  // namespace

std::string sanitize_mirror_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    if (step.valid && is_alphanumeric(step.code_point)) {
      out.append(text.substr(pos, step.length));
    } else {
      out += '_';
    }
    pos += step.length;
  }
  return out;
}

std::string mirror_table_name(std::string_view resource_id) {
  return "data_" + sanitize_mirror_identifier(resource_id);
}

}  // namespace tallow::data_table
