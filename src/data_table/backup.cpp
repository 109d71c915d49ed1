/*
 * Keeps a short chain of numbered copies beside a workbook, shifting the older ones up a slot and
 * then copying the workbook into slot 1. One function only builds a slot's path; the other calls
 * it for each slot and does the disk work. A failed step throws at once with the paths involved
 * and the system's message, so the later steps do not run.
 */
#include "data_table/backup.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"

namespace tallow::data_table {

namespace {

constexpr std::uint32_t kKeptBackups = 3;
constexpr std::uint32_t kLastSweptBackup = 100;

// Does not follow links, so a dangling link still counts as an entry. A path whose status cannot
// be read counts as absent.
bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

std::string error_text(const std::error_code& ec) { return base::os_error_text(ec.value()); }

}  // namespace

std::filesystem::path roll_data_table_backup(const std::filesystem::path& workbook,
                                             std::uint32_t n) {
  const std::string name = base::to_utf8_lossy(workbook.filename().string());
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "xlsx" : name.substr(dot + 1);
  return workbook.parent_path() / (stem + ".bak." + std::to_string(n) + "." + extension);
}

std::filesystem::path backup_data_table_file(const std::filesystem::path& workbook) {
  if (!entry_exists(workbook)) throw Error("文件不存在: " + workbook.string());
  std::error_code ec;

  // Runs from the higher slot down, so 2 has moved to 3 before 1 takes its place. Going upward, 1
  // would replace 2 and then be moved on to 3.
  for (std::uint32_t n = kKeptBackups - 1; n >= 1; --n) {
    const std::filesystem::path from = roll_data_table_backup(workbook, n);
    if (!entry_exists(from)) continue;
    const std::filesystem::path to = roll_data_table_backup(workbook, n + 1);
    std::filesystem::rename(from, to, ec);
    if (ec) {
      throw Error("滚动备份失败: " + from.string() + " → " + to.string() + " - " + error_text(ec));
    }
  }
  const std::filesystem::path first = roll_data_table_backup(workbook, 1);
  std::filesystem::copy_file(workbook, first, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) {
    throw Error("创建备份失败: " + workbook.string() + " → " + first.string() + " - " +
                error_text(ec));
  }
  // Stops at the first gap: with 4, 5 and 7 on disk, 4 and 5 go and 7 stays.
  for (std::uint32_t n = kKeptBackups + 1; n <= kLastSweptBackup; ++n) {
    const std::filesystem::path old = roll_data_table_backup(workbook, n);
    if (!entry_exists(old)) break;
    std::filesystem::remove(old, ec);
    if (ec) throw Error("清理旧备份失败: " + old.string() + " - " + error_text(ec));
  }
  return first;
}

}  // namespace tallow::data_table
