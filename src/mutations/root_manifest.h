#pragma once
// The manifest file of a root (workspace or template library), in `.velko` of the root's folder:
// pretty-printed JSON, keys in byte order, written whole. Nothing reads it back; the database row
// is authoritative, so a manifest that cannot be written never fails the operation.
#include <filesystem>
#include <string_view>

namespace tallow::mutations {

// Creates `.velko` in the folder of `root_id` (with its missing parents) and writes `text` to
// `file_name` there. Each failure is one line on standard error and the caller goes on:
// "[{operation}] failed to create dir {}: {}" (the manifest is then not attempted) or
// "[{operation}] failed to write manifest {}: {}".
void write_new_root_manifest(const std::filesystem::path& profile_dir, std::string_view root_id,
                             std::string_view file_name, std::string_view text,
                             std::string_view operation);

}  // namespace tallow::mutations
