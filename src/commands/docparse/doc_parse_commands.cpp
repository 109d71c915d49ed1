/*
 * Turns files into ParsedDocument values, either from a path given directly or from the stored
 * file of a resource. The resource functions first locate the file and then parse it through
 * convert, which puts the command name before a parser error.
 */
#include "commands/docparse/doc_parse_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "docparse/dispatch.h"
#include "mutations/blob_files.h"

namespace tallow::commands::docparse {

using tallow::docparse::DocParseError;
using tallow::docparse::ParsedDocument;
using tallow::docparse::TabularRangeOptions;

namespace {

// These apply only when the caller leaves a limit out; an explicit 0 is passed on as 0.
constexpr std::uint64_t kDefaultRowLimit = 200;
constexpr std::uint64_t kDefaultColLimit = 50;

// Rewrites only DocParseError, for example to "doc_parse_resource: parse failed: ..."; other
// exceptions pass through as they are.
ParsedDocument convert(std::string_view command,
                       const std::function<ParsedDocument()>& conversion) {
  try {
    return conversion();
  } catch (const DocParseError& e) {
    throw Error(fmt::format("{}: parse failed: {}", command, e.what()));
  }
}

}  // namespace

ParsedDocument doc_parse_path(const std::string& path) {
  try {
    return tallow::docparse::parse_document_file(path);
  } catch (const DocParseError& e) {
    // Here the parser's text stands alone, without the command name that convert would add.
    throw Error(e.what());
  }
}

ParsedDocument doc_parse_resource(db::DbState& db, db::ProfileState& profile,
                                  const std::string& workspace_id, const std::string& resource_id) {
  static constexpr std::string_view kCommand = "doc_parse_resource";
  // Locating stays outside convert, so its errors do not gain a "parse failed" prefix.
  const std::filesystem::path path =
      mutations::locate_stored_file_strict(kCommand, db, profile, workspace_id, resource_id);
  return convert(kCommand, [&] { return tallow::docparse::parse_document_file(path); });
}

ParsedDocument doc_parse_resource_range(
    db::DbState& db, db::ProfileState& profile, const std::string& workspace_id,
    const std::string& resource_id, const std::optional<std::string>& sheet,
    std::optional<std::uint64_t> start_row, std::optional<std::uint64_t> row_limit,
    std::optional<std::uint64_t> start_col, std::optional<std::uint64_t> col_limit) {
  static constexpr std::string_view kCommand = "doc_parse_resource_range";
  const std::filesystem::path path =
      mutations::locate_stored_file_strict(kCommand, db, profile, workspace_id, resource_id);
  TabularRangeOptions options;
  options.sheet = sheet;
  // With start_row 400 and no row_limit, the window asks for at most 200 rows from row 400 on.
  options.start_row = start_row.value_or(0);
  options.row_limit = row_limit.value_or(kDefaultRowLimit);
  options.start_col = start_col.value_or(0);
  options.col_limit = col_limit.value_or(kDefaultColLimit);
  return convert(kCommand,
                 [&] { return tallow::docparse::parse_tabular_document_range(path, options); });
}

}  // namespace tallow::commands::docparse
