#pragma once
// The document-parse commands: convert a file named by a path, or the stored file of a file
// resource (found by mutations::locate_stored_file_strict), into a ParsedDocument. The resource commands read the row under DbState's lock, then
// release it before converting, so a large document never holds up the other commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "docparse/document.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::commands::docparse {

// Converts the file at `path` by its extension. Throws Error with the conversion's display text.
tallow::docparse::ParsedDocument doc_parse_path(const std::string& path);

// Converts the resource's stored file. Throws Error, in the order checked: the profile texts,
// "db lock poisoned: {}", "doc_parse_resource: resource not found: workspace={}, id={}", "…: only
// file kind supported, got {kind}", "…: blob file not found for {name}", "…: parse failed: {text}".
tallow::docparse::ParsedDocument doc_parse_resource(db::DbState& db, db::ProfileState& profile,
                                                    const std::string& workspace_id,
                                                    const std::string& resource_id);

// A window of the resource's workbook or CSV file: rows from `start_row` (default 0, at most
// `row_limit`, default 200), columns from `start_col` (default 0, at most `col_limit`, default
// 50), of the sheet named `sheet` (none: the first). Throws Error as doc_parse_resource, with
// "doc_parse_resource_range" before each text.
tallow::docparse::ParsedDocument doc_parse_resource_range(
    db::DbState& db, db::ProfileState& profile, const std::string& workspace_id,
    const std::string& resource_id, const std::optional<std::string>& sheet,
    std::optional<std::uint64_t> start_row, std::optional<std::uint64_t> row_limit,
    std::optional<std::uint64_t> start_col, std::optional<std::uint64_t> col_limit);

}  // namespace tallow::commands::docparse
