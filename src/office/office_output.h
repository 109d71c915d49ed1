#pragma once
// Where the office commands put the stored file of a resource they create or fill, and how they
// write it and record its size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "queries/resource_rows.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::office {

using ResourceKindName = queries::ResourceKindAndName;

// queries::find_resource_kind_and_name, with none for any database error too (a NULL column
// included): the callers answer their own not-found text either way.
std::optional<ResourceKindName> find_resource_kind_name(sqlite::Connection& conn,
                                                        std::string_view workspace_id,
                                                        std::string_view resource_id);

// The stored-file path of `resource_id` named `file_name` (made safe as one file name; both ids
// made safe as path components). Throws Error for an empty id.
std::filesystem::path office_output_blob_path(const std::filesystem::path& profile_dir,
                                              std::string_view workspace_id,
                                              std::string_view resource_id,
                                              std::string_view file_name);

// Creates the folders above `path`, then writes `bytes` by temporary file and rename (a symbolic
// link at `path` is replaced, never followed). Throws Error "mkdir {folder} failed: {text}" or
// "write {path} failed: {text}"; a failed write leaves the old file as it was.
void write_office_output(const std::filesystem::path& path, std::string_view bytes);

// "UPDATE resources SET size_bytes = ?1, updated_at = ?2 …" with the "…Z" time of now, then the
// resource's manifest rewritten from its row (a failing manifest is left to the recovery pass that
// runs on every activation). Returns the time written. Throws Error "UPDATE resources failed:
// {sqlite text}".
std::string record_office_output(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                          std::string_view workspace_id, std::string_view resource_id,
                          std::uint64_t size);

}  // namespace tallow::office
