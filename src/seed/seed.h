#pragma once
// Seed data of a new profile: a default workspace with a welcome document, and a default template
// library. Each is created only while its table is empty, so switching a profile in again adds
// nothing. Progress and failures are lines beginning "[seed] " on standard error.
#include <filesystem>
#include <string_view>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::seed {

// The welcome document's bytes (Markdown, UTF-8, CRLF line ends).
std::string_view welcome_document();

// Creates "默认空间" with the top-level file "欢迎使用.md" and writes its bytes. True when the
// workspace was created (also when a later step failed and was reported on standard error).
// Throws sqlite::SqliteError only for its count query.
bool seed_default_workspace(sqlite::Connection& conn, const std::filesystem::path& profile_dir);

// Creates the locked library "模板库". True when it was created. Throws sqlite::SqliteError only
// for its count query.
bool seed_default_template_library(sqlite::Connection& conn,
                                   const std::filesystem::path& profile_dir);

}  // namespace tallow::seed
