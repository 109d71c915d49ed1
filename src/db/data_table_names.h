#pragma once
// The names a data table's rows and files go by outside its own module: its SQLite mirror table in
// the index database and the workbook backups its commit journals keep in the profile folder. They
// stand here, below both the data tables and the resource mutations, because removing a resource
// drops its mirror and its backups without reaching into the data table module. Pure functions:
// text in, text or path out.
#include <filesystem>
#include <string>
#include <string_view>

namespace tallow::db {

// Keeps every alphanumeric character (Unicode Alphabetic, or a number of category Nd, Nl or No)
// and replaces every other one with "_", one for one.
std::string sanitize_mirror_identifier(std::string_view text);

// "data_" followed by the sanitized resource id: "0b6f-41c2" gives "data_0b6f_41c2".
std::string mirror_table_name(std::string_view resource_id);

// The folder of workbook backups inside a profile folder.
inline constexpr std::string_view kCommitJournalsFolder = "commit-journals";

// The one backup file a journal may have: "{profile}/commit-journals/{journal id}.xlsx.bak". The
// id must be usable as a file name; otherwise throws tallow::Error "无效的提交日志 id: {id}".
std::filesystem::path commit_journal_backup_path(const std::filesystem::path& profile_dir,
                                                 std::string_view journal_id);

}  // namespace tallow::db
