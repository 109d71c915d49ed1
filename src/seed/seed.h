#pragma once
// Seed data of a new profile: a default workspace with a welcome document, and a default template
// library. Each is created only while its table is empty, so switching a profile in again adds
// nothing. Progress and failures are lines beginning "[seed] " on standard error.
//
// Each of the two is one unit: its files are written first and its rows committed last, with a
// journal file in the profile folder naming the root meanwhile. A process killed inside a unit
// leaves the journal; the next seed of that profile then keeps a root whose rows were committed
// and removes the files of one whose rows were not, and seeds it again. So a profile never keeps
// a workspace without its manifest or welcome file, or a library without its folder.
#include <filesystem>
#include <string_view>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::seed {

// The welcome document's bytes (Markdown, UTF-8, CRLF line ends).
std::string_view welcome_document();

// profile folder / ".seed-pending": the root id of a unit in progress, one line.
std::filesystem::path seed_journal_path(const std::filesystem::path& profile_dir);

// Finishes an interrupted unit, then creates "默认空间" with the top-level file "欢迎使用.md" and
// its bytes. True when the workspace was created. Any other failure is reported on standard error
// and leaves nothing behind (false). Throws sqlite::SqliteError only for its count queries.
bool seed_default_workspace(sqlite::Connection& conn, const std::filesystem::path& profile_dir);

// Finishes an interrupted unit, then creates the locked library "模板库". True when it was
// created; failures as for the workspace. Throws sqlite::SqliteError only for its count queries.
bool seed_default_template_library(sqlite::Connection& conn,
                                   const std::filesystem::path& profile_dir);

}  // namespace tallow::seed
