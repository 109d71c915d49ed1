#pragma once
// The manifest file of a root (workspace or template library), in `.velko` of the root's folder:
// pretty-printed JSON, keys in byte order, written whole. Nothing reads it back; the database row
// is authoritative, so the create commands report a manifest that cannot be written on standard
// error and go on.
#include <filesystem>
#include <string_view>

namespace tallow::mutations {

// Creates `.velko` in the folder of `root_id` (with its missing parents) and writes `text` to
// `file_name` there. Throws Error "failed to create dir {}: {}" (the manifest is then not
// attempted) or "failed to write manifest {}: {}".
void write_root_manifest(const std::filesystem::path& profile_dir, std::string_view root_id,
                         std::string_view file_name, std::string_view text);

// Writes `text` over the root's manifest at its stored `manifest_path` (relative to the root's
// folder), creating the file's folders (a failure there is left to the write to report). Throws
// Error "failed to write manifest {}: {}" (an unsafe stored path included).
void rewrite_root_manifest(const std::filesystem::path& profile_dir, std::string_view root_id,
                           std::string_view manifest_path, std::string_view text);

}  // namespace tallow::mutations
