#pragma once
// Rolling backups of a data table's workbook, kept beside it before a schema edit rewrites it:
// number 1 is the newest, 3 the oldest.
#include <cstdint>
#include <filesystem>

namespace tallow::data_table {

// The path of backup `n` beside the workbook: "Sales 2024.xlsx" and 2 give
// "Sales 2024.bak.2.xlsx"; a name without "." keeps "xlsx" as its extension. Touches no file.
std::filesystem::path roll_data_table_backup(const std::filesystem::path& workbook,
                                             std::uint32_t n);

// Moves backups 2 to 3 and 1 to 2, copies the workbook to backup 1, and deletes leftover backups
// from 4 up to the first missing one (at most 100). Returns backup 1's path. Throws tallow::Error
// "文件不存在: …", "滚动备份失败: {from} → {to} - …", "创建备份失败: {workbook} → {backup} - …" or
// "清理旧备份失败: {path} - …"; rolled backups are not moved back.
std::filesystem::path backup_data_table_file(const std::filesystem::path& workbook);

}  // namespace tallow::data_table
