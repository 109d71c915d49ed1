/*
 * Names and takes a timestamped copy of a document beside it before an edit, and copies it back on
 * request. Both directions use the same replacing copy, and the path returned by the first step is
 * what a later restore needs. Taking the copy is retried; restoring is tried once and reports
 * failure as false.
 */
#include "office/backup.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/time.h"
#include "base/unicode.h"

namespace tallow::office {

namespace fs = std::filesystem;

NameParts split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string backup_file_name(const fs::path& document, std::uint64_t millis) {
  const std::string name = base::to_utf8_lossy(document.filename().native());
  NameParts parts = name.empty() ? NameParts{"doc", {}} : split_file_name(name);
  if (parts.extension.empty()) return fmt::format("{}.bak-{}", parts.stem, millis);
  // "report.final.docx" at 1700000000000 becomes "report.final.bak-1700000000000.docx": the
  // extension stays last, so the backup still opens as its own type.
  return fmt::format("{}.bak-{}.{}", parts.stem, millis, parts.extension);
}

fs::path backup_office_file_before_edit(const fs::path& document) {
  // Fixed before the loop, so a retry aims at the same path.
  const fs::path backup =
      document.parent_path() / backup_file_name(document, base::unix_millis(base::now_utc()));
  std::string last;
  // The waits add up to 1500 ms (100 + 200 + 300 + 400 + 500) before a lasting failure is thrown.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    try {
      base::copy_file_atomic(document, backup, base::ExistingTarget::Replace);
      return backup;
    } catch (const Error& e) {
      last = fmt::format("backup attempt {}: {}", attempt, e.text());
    }
    // A document the tool has only just let go of may still be busy for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
  }
  throw Error(last);
}

bool restore_office_file_from_backup(const fs::path& backup, const fs::path& document) {
  try {
    base::copy_file_atomic(backup, document, base::ExistingTarget::Replace);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace tallow::office
