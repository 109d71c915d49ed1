#pragma once
// The cataloguing description the interface composes for a resource, kept as text in
// `resources.archival_json`.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "file_metadata/archival_json_record.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::file_metadata {

inline constexpr std::size_t kArchivalJsonLimit = 65536;

// Stores `archival_json` exactly as given (not parsed), or clears the column when the text is
// empty or only white space, and rewrites the resource's manifest, which holds the record too (a
// manifest that cannot be written is left to the recovery pass); touches no other column and no
// full-text row. `profile_dir` gives the folder of the manifest: it is asked once the row and
// the text have passed their checks, before anything is written, so without a profile an unknown
// resource still answers "resource not found" and a known one is left as it was. Throws Error, in
// this order: "SELECT resources failed: {db}", "resource not found: ws={ws}, res={id}",
// "archival_json too large: {n} bytes > 65536 bytes limit", the Error of `profile_dir`
// unchanged, "UPDATE resources.archival_json failed: {db}".
ArchivalJsonRecord set_resource_archival_json(
    sqlite::Connection& conn, const std::function<std::filesystem::path()>& profile_dir,
    std::string_view workspace_id, std::string_view resource_id, std::string_view archival_json);

}  // namespace tallow::file_metadata
