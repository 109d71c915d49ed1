#pragma once
// The stored metadata of file resources (table `file_metadata`, one row per file): extracted from
// the stored file by the image, PDF, office and media extractors, skipped while the file's hash
// is unchanged, and read back for the interface.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::file_metadata {

// All six keys are always written; an absent part is null. The parts are objects whose keys are
// in ascending byte order, as stored.
struct FileMetadataRecord {
  std::optional<json::Value> exif;
  std::optional<json::Value> pdf;
  std::optional<json::Value> office;
  std::optional<json::Value> media;
  std::optional<std::string> file_hash;  // lower-case SHA-256 hex; none when hashing failed
  std::string extracted_at;              // RFC 3339 UTC

  bool operator==(const FileMetadataRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FileMetadataRecord);

// The record of the file at `path`: the image part for the MIME types "image/jpeg" and
// "image/tiff", the PDF part for the extension "pdf", else the office part for "docx", "xlsx" and
// "pptx", the media part for MIME types starting "audio/" or "video/"; the time taken after the
// extractors ran. Never fails.
FileMetadataRecord extract_file_metadata_record(const std::filesystem::path& path,
                                                std::string_view mime_type,
                                                std::optional<std::string> file_hash);

// Extracts and stores the metadata of one file resource (recycled ones too) and answers the stored
// record; none for an unknown id, a folder, a failed lookup, or a file whose hash equals the
// stored one (the row, its time included, then stays). The lock is taken only for the lookup, the
// stored-hash test and the write: hashing and extraction run without it. Throws Error "db lock
// poisoned: {}", "blob not found: {path}" when the stored file's metadata cannot be read, and
// "write file_metadata failed: {database text}" (the previous row stays).
std::optional<FileMetadataRecord> extract_and_store_file_metadata(
    db::DbState& db, const std::filesystem::path& profile_dir, std::string_view resource_id);

// Extracts each id in turn, as above, discarding every outcome. Never fails.
void extract_file_metadata_for_each(db::DbState& db, const std::filesystem::path& profile_dir,
                                    const std::vector<std::string>& resource_ids) noexcept;

// The stored record; none when there is no row, the statement fails or the row holds a value that
// is neither text nor NULL. A part whose text is not JSON is null. Never fails.
std::optional<FileMetadataRecord> read_file_metadata(sqlite::Connection& conn,
                                                     std::string_view resource_id);

}  // namespace tallow::file_metadata
