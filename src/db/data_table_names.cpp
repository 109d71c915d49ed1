/*
 * Turns resource and journal ids into names fit for SQL and for the file system: a mirror table's
 * name by replacing characters, a backup's path by refusing an id it cannot use.
 */
#include "db/data_table_names.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/error.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"

namespace tallow::db {

namespace {

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Works by character, not byte: "表-1" becomes "表_1", and a two-byte "×" becomes a single "_".
std::string sanitize_mirror_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // An ill-formed unit counts as one character.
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

std::filesystem::path commit_journal_backup_path(const std::filesystem::path& profile_dir,
                                                 std::string_view journal_id) {
  // Checked before the path is joined, because an id with a separator could name a place outside
  // the folder.
  if (!data_root::is_safe_path_id(journal_id)) {
    throw Error(fmt::format("无效的提交日志 id: {}", journal_id));
  }
  return profile_dir / kCommitJournalsFolder / (std::string(journal_id) + ".xlsx.bak");
}

}  // namespace tallow::db
