#include "commands/docparse/doc_parse_commands.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>

#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "docparse/dispatch.h"
#include "queries/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::commands::docparse {

using tallow::docparse::DocParseError;
using tallow::docparse::ParsedDocument;
using tallow::docparse::TabularRangeOptions;

namespace {

constexpr std::uint64_t kDefaultRowLimit = 200;
constexpr std::uint64_t kDefaultColLimit = 50;

// Steps shared by both resource commands: the row's kind and name, read under the lock, give the
// stored file's path; the lock is released before the file is looked at.
std::filesystem::path locate_stored_file(std::string_view command, db::DbState& db,
                                         db::ProfileState& profile, const std::string& workspace_id,
                                         const std::string& resource_id) {
  const std::filesystem::path profile_dir = db::require_active_profile_dir(profile);
  std::optional<queries::ResourceKindAndName> row;
  {
    auto conn = db::lock_db(db);
    try {
      row = queries::find_resource_kind_and_name(*conn, workspace_id, resource_id);
    } catch (const sqlite::SqliteError&) {
      row.reset();
    }
  }
  if (!row) {
    throw Error(fmt::format("{}: resource not found: workspace={}, id={}", command, workspace_id,
                            resource_id));
  }
  const auto& [kind, name] = *row;
  if (kind != "file")
    throw Error(fmt::format("{}: only file kind supported, got {}", command, kind));
  std::filesystem::path path;
  try {
    path = data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id,
                                               sanitize_file_name_strict(name));
  } catch (const Error&) {
    path.clear();
  }
  // The text names the resource; where the data root keeps its file is not the caller's business.
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0)
    throw Error(fmt::format("{}: blob file not found for {}", command, name));
  return path;
}

ParsedDocument convert(std::string_view command,
                       const std::function<ParsedDocument()>& conversion) {
  try {
    return conversion();
  } catch (const DocParseError& e) {
    throw Error(fmt::format("{}: parse failed: {}", command, e.what()));
  }
}

}  // namespace

std::string sanitize_file_name_strict(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const base::Utf8Step step = base::decode_utf8(name, pos);
    const char32_t c = step.code_point;
    const bool replace =
        step.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '*' || c == '/' ||
                       c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|');
    if (replace) {
      out.push_back('_');
    } else {
      out.append(name.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

ParsedDocument doc_parse_path(const std::string& path) {
  try {
    return tallow::docparse::parse_document_file(path);
  } catch (const DocParseError& e) {
    throw Error(e.what());
  }
}

ParsedDocument doc_parse_resource(db::DbState& db, db::ProfileState& profile,
                                  const std::string& workspace_id, const std::string& resource_id) {
  static constexpr std::string_view kCommand = "doc_parse_resource";
  const std::filesystem::path path =
      locate_stored_file(kCommand, db, profile, workspace_id, resource_id);
  return convert(kCommand, [&] { return tallow::docparse::parse_document_file(path); });
}

ParsedDocument doc_parse_resource_range(
    db::DbState& db, db::ProfileState& profile, const std::string& workspace_id,
    const std::string& resource_id, const std::optional<std::string>& sheet,
    std::optional<std::uint64_t> start_row, std::optional<std::uint64_t> row_limit,
    std::optional<std::uint64_t> start_col, std::optional<std::uint64_t> col_limit) {
  static constexpr std::string_view kCommand = "doc_parse_resource_range";
  const std::filesystem::path path =
      locate_stored_file(kCommand, db, profile, workspace_id, resource_id);
  TabularRangeOptions options;
  options.sheet = sheet;
  options.start_row = start_row.value_or(0);
  options.row_limit = row_limit.value_or(kDefaultRowLimit);
  options.start_col = start_col.value_or(0);
  options.col_limit = col_limit.value_or(kDefaultColLimit);
  return convert(kCommand,
                 [&] { return tallow::docparse::parse_tabular_document_range(path, options); });
}

}  // namespace tallow::commands::docparse
