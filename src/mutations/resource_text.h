#pragma once
// The text of a text resource: read and replace its stored file as UTF-8 text (at most 10 MiB
// either way), and bring the row's size and time back in step with the file.
// Each holds DbState's lock from its first database step to its end, file work included, so two
// writes of one resource are ordered.
#include <cstdint>
#include <string>

#include "json/codec.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::mutations {

inline constexpr std::uint64_t kMaxResourceTextBytes = 10'485'760;

// The reply of `write_resource_text` and `reread_resource_metadata`.
struct ResourceMetadataResult {
  std::string resource_id;
  std::int64_t size_bytes = 0;
  std::string updated_at;  // whole UTC seconds, "2025-03-01T08:05:09Z"
  bool changed = false;

  bool operator==(const ResourceMetadataResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceMetadataResult);

// The stored file's text; the empty text when there is no file. Throws Error: the profile texts,
// "db lock poisoned: {}", "resource not found: workspace={}, id={}", "read_resource_text: only file kind supported, got
// {}", "metadata failed for {name}: {}", "file too large: {n} bytes > 10485760 bytes limit",
// "read {name} as UTF-8 failed: {}". Texts name the resource by its name, never by the stored
// file's path.
std::string read_resource_text(db::DbState& db, db::ProfileState& profile,
                               const std::string& workspace_id, const std::string& resource_id);

// Replaces the stored file (through a temporary file and a rename) and records its size and the
// time. Throws Error: "content too large: {n} bytes > 10485760 bytes limit" before anything else,
// then as read_resource_text, "write_resource_text: only file kind supported, got {}", "mkdir
// parent of {name} failed: {}", "write {name} failed: {}", "UPDATE resources failed: {}" (the
// file stays written).
ResourceMetadataResult write_resource_text(db::DbState& db, db::ProfileState& profile,
                                           const std::string& workspace_id,
                                           const std::string& resource_id,
                                           const std::string& content);

// Records the stored file's length and modification time when they differ from the row: a size
// that differs, or a recorded time that is not the file's time to the whole second (compared as
// instants, whatever form the row holds). Throws Error: as read_resource_text,
// "reread_resource_metadata: only file kind supported, got {}", "blob file missing on disk:
// {name}", "UPDATE resources failed: {}".
ResourceMetadataResult reread_resource_metadata(db::DbState& db, db::ProfileState& profile,
                                                const std::string& workspace_id,
                                                const std::string& resource_id);

}  // namespace tallow::mutations
