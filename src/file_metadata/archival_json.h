#pragma once
// The cataloguing description the interface composes for a resource, kept as text in
// `resources.archival_json`.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_metadata/archival_json_record.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::file_metadata {

inline constexpr std::size_t kArchivalJsonLimit = 65536;

// Stores `archival_json` exactly as given (not parsed), or clears the column when the text is
// empty or only white space, and rewrites the resource's manifest in `profile_dir`, which holds
// the record too (a manifest that cannot be written is left to the recovery pass); touches no
// other column and no full-text row. Throws Error "SELECT resources failed: {db}", "resource not
// found: ws={ws}, res={id}" (checked before the size), "archival_json too large: {n} bytes > 65536
// bytes limit" and "UPDATE resources.archival_json failed: {db}".
ArchivalJsonRecord set_resource_archival_json(sqlite::Connection& conn,
                                              const std::filesystem::path& profile_dir,
                                              std::string_view workspace_id,
                                              std::string_view resource_id,
                                              std::string_view archival_json);

}  // namespace tallow::file_metadata
