#pragma once
// The copy of a stored office document taken beside it before the office tool edits it, and the
// copy back when the edit changed nothing. Backups are never removed by the system; backup
// recovery lists and restores them by the names made here.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallow::office {

// Stem and extension of a file name: split at the last '.', a leading '.' starting no extension
// (".profile" is all stem), a name ending in '.' having an empty extension.
struct NameParts {
  std::string stem;
  std::string extension;  // without the dot; may be empty
};
NameParts split_file_name(std::string_view name);

// "{stem}.bak-{millis}.{ext}", or "{stem}.bak-{millis}" without an extension; the stem of a path
// without a file name is "doc".
std::string backup_file_name(const std::filesystem::path& document, std::uint64_t millis);

// Copies `document` to its backup beside it (named from the current time, ms since 1970, 0 before
// it), whole or not at all, in up to five attempts with waits of 100 to 500 ms after each failure.
// Answers the backup's path. Throws Error "backup attempt {k}: {system text}" of the fifth.
std::filesystem::path backup_office_file_before_edit(const std::filesystem::path& document);

// Copies `backup` over `document` in one attempt, by temporary file and rename, so the document is
// the backup or as it was. Answers whether it succeeded. Never throws.
bool restore_office_file_from_backup(const std::filesystem::path& backup,
                                     const std::filesystem::path& document);

}  // namespace tallow::office
