/*
 * Reads and replaces the text of a file resource and keeps its row and manifest in step with the
 * stored file. Each call fetches the profile folder, takes the database lock, finds the resource
 * and its stored path, and only then touches the file. A write goes file, row, manifest in that
 * order; a re-read takes size and time from the file and updates the row and the manifest only
 * when they differ. The row is authoritative over the manifest, whose failure does not fail the
 * command.
 */
#include "mutations/resource_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "base/fs.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/blob_files.h"
#include "mutations/resource_lookup.h"
#include "mutations/resource_manifest.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

TALLOW_JSON_DEFINE_RECORD(ResourceMetadataResult, "ResourceMetadataResult",
                          field("resourceId", &ResourceMetadataResult::resource_id),
                          field("sizeBytes", &ResourceMetadataResult::size_bytes),
                          field("updatedAt", &ResourceMetadataResult::updated_at),
                          field("changed", &ResourceMetadataResult::changed))

namespace {

constexpr const char* kUpdateResource =
    "UPDATE resources SET size_bytes = ?1, updated_at = ?2 WHERE id = ?3 AND workspace_id = ?4";

void require_file_kind(std::string_view command, const std::string& kind) {
  if (kind != "file")
    throw Error(fmt::format("{}: only file kind supported, got {}", command, kind));
}

void update_row(sqlite::Connection& conn, std::int64_t size, const std::string& time,
                const std::string& resource_id, const std::string& workspace_id) {
  try {
    // The number of changed rows is not examined: the callers have already found the resource
    // under the same lock. Matching the workspace too keeps a row of another workspace from being
    // changed.
    conn.prepare_cached(kUpdateResource).execute(size, time, resource_id, workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("UPDATE resources failed: ") + e.what());
  }
}

// The manifest follows its row, as after every other write. The row already holds the change,
// so a manifest that cannot be written is reported on standard error only; the recovery pass of
// the next activation rewrites it.
void refresh_manifest(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                      const std::string& resource_id, std::string_view command) {
  try {
    // Called after the row update, since the manifest is to show the new size and time.
    refresh_resource_manifest(conn, profile_dir, resource_id);
  } catch (const Error& e) {
    base::write_stderr_line(
        fmt::format("[{}] manifest of {} not updated: {}\n", command, resource_id, e.text()));
  }
}

[[noreturn]] void throw_too_large(std::uint64_t size) {
  throw Error(
      fmt::format("file too large: {} bytes > {} bytes limit", size, kMaxResourceTextBytes));
}

}  // namespace

std::string read_resource_text(db::DbState& db, db::ProfileState& profile,
                               const std::string& workspace_id, const std::string& resource_id) {
  // Comes before the lock, so a missing profile is reported without waiting for the database.
  const std::filesystem::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  const ResolvedBlob blob =
      resolve_file_resource_blob_path(*conn, profile_dir, workspace_id, resource_id);
  // The kind is known only once the resource is resolved, so an unknown id is reported as not
  // found, not as a wrong kind.
  require_file_kind("read_resource_text", blob.kind);
  struct stat info {};
  // Separates a resource without a stored file, which reads as empty, from one that cannot be
  // opened. A file that disappears between this check and the open ends in the error below.
  if (::stat(blob.path.c_str(), &info) != 0) return std::string();
  const base::UniqueFd fd(::open(blob.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw Error(fmt::format("read {} as UTF-8 failed: {}", blob.name, base::os_error_text(errno)));
  }
  // Measured again on the open descriptor: a write replaces the file by renaming, so the path may
  // by now lead to another file than the one about to be read.
  if (::fstat(fd.get(), &info) != 0) {
    throw Error(fmt::format("metadata failed for {}: {}", blob.name, base::os_error_text(errno)));
  }
  // The limit itself is allowed: 10485760 bytes pass, 10485761 throw.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxResourceTextBytes)
    throw_too_large(info.st_size);
  // The limit is checked again on what was read: the file may have grown since it was measured.
  std::string text;
  try {
    text =
        base::read_up_to(fd.get(), kMaxResourceTextBytes, static_cast<std::uint64_t>(info.st_size));
  } catch (const base::OsError& e) {
    throw Error(fmt::format("read {} as UTF-8 failed: {}", blob.name, e.text()));
  }
  if (text.size() > kMaxResourceTextBytes) throw_too_large(text.size());
  // Invalid bytes are refused, not replaced: a text with substitutes, once saved again, would
  // overwrite the original bytes for good.
  if (!base::is_valid_utf8(text)) {
    throw Error(
        fmt::format("read {} as UTF-8 failed: stream did not contain valid UTF-8", blob.name));
  }
  return text;
}

ResourceMetadataResult write_resource_text(db::DbState& db, db::ProfileState& profile,
                                           const std::string& workspace_id,
                                           const std::string& resource_id,
                                           const std::string& content) {
  // Counts bytes, not characters ("é" is two), as the reading side does, so a text accepted here
  // is not too large to read back.
  if (content.size() > kMaxResourceTextBytes) {
    throw Error(fmt::format("content too large: {} bytes > {} bytes limit", content.size(),
                            kMaxResourceTextBytes));
  }
  const std::filesystem::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  const ResolvedBlob blob =
      resolve_file_resource_blob_path(*conn, profile_dir, workspace_id, resource_id);
  require_file_kind("write_resource_text", blob.kind);
  const std::filesystem::path parent = blob.path.parent_path();
  std::error_code ec;
  // Sets no error when the folder already exists, which lets the same call serve first and later
  // writes.
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    throw Error(
        fmt::format("mkdir parent of {} failed: {}", blob.name, base::os_error_text(ec.value())));
  }
  try {
    // The file goes first: if it cannot be written, the row still describes the old content. If
    // the row update fails afterwards, reread_resource_metadata can bring the row up to the file.
    base::write_file_atomic(blob.path, content);
  } catch (const Error& e) {
    throw Error(fmt::format("write {} failed: {}", blob.name, e.what()));
  }
  const std::string now = base::now_utc_seconds_z();
  const auto size = static_cast<std::int64_t>(content.size());
  update_row(*conn, size, now, resource_id, workspace_id);
  refresh_manifest(*conn, profile_dir, resource_id, "write_resource_text");
  // `changed` is true even when the content equals the old text; nothing is compared.
  return {resource_id, size, now, true};
}

ResourceMetadataResult reread_resource_metadata(db::DbState& db, db::ProfileState& profile,
                                                const std::string& workspace_id,
                                                const std::string& resource_id) {
  const std::filesystem::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  struct Row {
    std::string kind, name;
    std::optional<std::int64_t> size;
    std::string updated_at;
  };
  std::optional<Row> row;
  try {
    row = conn->prepare_cached(
                  "SELECT kind, name, size_bytes, updated_at FROM resources "
                  "WHERE id = ?1 AND workspace_id = ?2")
              .query_optional(
                  [](sqlite::Statement& r) {
                    return Row{r.get<std::string>(0), r.get<std::string>(1),
                               r.get<std::optional<std::int64_t>>(2), r.get<std::string>(3)};
                  },
                  resource_id, workspace_id);
  } catch (const sqlite::SqliteError&) {}
  // A failed query leaves `row` empty as well and is reported in the same way.
  if (!row) throw_resource_not_found(workspace_id, resource_id);
  require_file_kind("reread_resource_metadata", row->kind);
  std::filesystem::path path;
  try {
    // The path is computed from the ids and the name in the row already read. Ids that cannot form
    // a path count as an unknown resource.
    path = resolve_resource_blob_file(profile_dir, workspace_id, resource_id, row->name);
  } catch (const Error&) {
    throw_resource_not_found(workspace_id, resource_id);
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw Error("blob file missing on disk: " + row->name);
  const auto size = static_cast<std::int64_t>(info.st_size);
  // A modification time before 1970 has negative seconds; the current time is recorded in its
  // place.
  const std::int64_t seconds =
      info.st_mtim.tv_sec >= 0 ? info.st_mtim.tv_sec : base::now_utc().seconds;
  const std::string time = base::format_utc_seconds_z(seconds);
  // The recorded time may be written in another form of the same instant (with a fraction, an
  // offset); the file's time is kept to whole seconds, so they are compared at that resolution.
  const std::optional<base::Timestamp> recorded = base::parse_rfc3339(row->updated_at);
  // A NULL size differs from every length, and a time that cannot be parsed counts as different. A
  // row holding "2025-03-01T09:05:09+01:00" matches a file time of 08:05:09 UTC, so with equal
  // sizes nothing is written.
  const bool changed = row->size != size || !recorded || recorded->seconds != seconds;
  if (changed) {
    update_row(*conn, size, time, resource_id, workspace_id);
    refresh_manifest(*conn, profile_dir, resource_id, "reread_resource_metadata");
  }
  // The time returned is the file's in the whole-second form, even when the unchanged row holds
  // another spelling of it.
  return {resource_id, size, time, changed};
}

}  // namespace tallow::mutations
