/*
 * Keeps the extracted metadata of file resources as database rows and renews a row only when the
 * content behind it has changed. An extraction goes from the resource row to the blob path, then
 * to the content hash, and reaches the extractors only if that hash differs from the stored one.
 * Each extractor's object becomes one part of the record, is written as JSON text in its own
 * column, and is parsed again on reading. Extraction goes through DbState and locks for each
 * statement, while reading works on a connection the caller already holds.
 */
#include "file_metadata/file_metadata_store.h"

#include <system_error>

#include "base/hash.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "db/state.h"
#include "file_metadata/exif_metadata.h"
#include "file_metadata/file_extension.h"
#include "file_metadata/media_metadata.h"
#include "file_metadata/office_extractor.h"
#include "file_metadata/pdf_metadata.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sqlite/sqlite.h"

namespace tallow::file_metadata {

// extractedAt alone is declared with field, matching the one member that is not optional.
TALLOW_JSON_DEFINE_RECORD(FileMetadataRecord, "FileMetadataRecord",
                          optional("exif", &FileMetadataRecord::exif),
                          optional("pdf", &FileMetadataRecord::pdf),
                          optional("office", &FileMetadataRecord::office),
                          optional("media", &FileMetadataRecord::media),
                          optional("fileHash", &FileMetadataRecord::file_hash),
                          field("extractedAt", &FileMetadataRecord::extracted_at))

namespace {

namespace fs = std::filesystem;

// An extractor that found nothing stays none here and in column_text, so an absent part never
// turns into an empty JSON object.
std::optional<json::Value> part(std::optional<json::Object> object) {
  if (!object) return std::nullopt;
  return json::Value(std::move(*object));
}

std::optional<std::string> column_text(const std::optional<json::Value>& part) {
  if (!part) return std::nullopt;
  return json::write(*part);
}

struct ResourceRow {
  std::string workspace_id;
  std::string kind;
  std::optional<std::string> mime_type;
  std::string name;
};

std::optional<ResourceRow> lookup(db::DbState& db, std::string_view resource_id) {
  // Taken outside the try, so a poisoned lock still throws, whereas a failed query is answered
  // like an unknown id. The guard ends with this function, before any file work starts.
  auto conn = db::lock_db(db);
  try {
    return conn->query_optional(
        "SELECT workspace_id, kind, mime_type, name FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) {
          return ResourceRow{s.get<std::string>(0), s.get<std::string>(1),
                             s.get<std::optional<std::string>>(2), s.get<std::string>(3)};
        },
        resource_id);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

bool stored_hash_equals(db::DbState& db, std::string_view resource_id, const std::string& hash) {
  auto conn = db::lock_db(db);
  try {
    const auto stored = conn->query_optional(
        "SELECT file_hash FROM file_metadata WHERE resource_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); }, resource_id);
    // The outer optional is the row and the inner one the column: a missing row and a row without
    // a hash both count as different.
    return stored && *stored && **stored == hash;
  } catch (const sqlite::SqliteError&) {
    // A failed query counts as a difference, which costs a repeated extraction instead of skipping
    // a needed one.
    return false;
  }
}

void store(db::DbState& db, std::string_view resource_id, const FileMetadataRecord& record) {
  auto conn = db::lock_db(db);
  try {
    // When the resource already has a row, SQLite deletes it and inserts a new one. Every column
    // must therefore be listed; one left out would fall back to its default instead of keeping its
    // old value.
    conn->execute(
        "INSERT OR REPLACE INTO file_metadata (resource_id, exif_json, pdf_json, office_json, "
        "media_json, file_hash, extracted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        resource_id, column_text(record.exif), column_text(record.pdf),
        column_text(record.office), column_text(record.media), record.file_hash,
        record.extracted_at);
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("write file_metadata failed: ") + e.what());
  }
}

}  // namespace

FileMetadataRecord extract_file_metadata_record(const fs::path& path, std::string_view mime_type,
                                                std::optional<std::string> file_hash) {
  FileMetadataRecord record;
  const std::string extension = stored_file_extension(path);
  // The three tests are independent, because image and media go by MIME type and documents by
  // extension. A path ending in ".pdf" with the type "image/jpeg" is offered to both the EXIF and
  // the PDF extractor.
  if (mime_type == "image/jpeg" || mime_type == "image/tiff")
    record.exif = part(extract_exif_metadata(path));
  if (extension == "pdf")
    record.pdf = part(extract_pdf_info_metadata(path));
  else if (extension == "docx" || extension == "xlsx" || extension == "pptx")
    record.office = part(extract_office_document_properties(path));
  if (mime_type.starts_with("audio/") || mime_type.starts_with("video/"))
    record.media = part(extract_media_metadata(path));
  record.extracted_at = base::now_rfc3339_utc();
  record.file_hash = std::move(file_hash);
  return record;
}

std::optional<FileMetadataRecord> extract_and_store_file_metadata(db::DbState& db,
                                                                  const fs::path& profile_dir,
                                                                  std::string_view resource_id) {
  const std::optional<ResourceRow> row = lookup(db, resource_id);
  if (!row || row->kind != "file") return std::nullopt;
  const fs::path path =
      data_root::build_resource_blob_path(profile_dir, row->workspace_id, resource_id, row->name);
  std::error_code ec;
  // The error_code form does not throw a filesystem error, so a failed query and a missing file
  // both end in the same Error.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw Error("blob not found: " + path.string());

  std::optional<std::string> hash;
  try {
    // Hashing comes before extraction. If the blob changes in between, the stored hash belongs to
    // the older content and the next run extracts again; hashing afterwards could tie old metadata
    // to the new hash.
    hash = base::compute_file_sha256(path);
  } catch (const Error&) {
    // Without a hash the file is extracted every time.
  }
  if (hash && stored_hash_equals(db, resource_id, *hash)) return std::nullopt;
  // A resource without a MIME type passes an empty string, which matches no image, audio or video
  // test, so only the extension can still select a part.
  FileMetadataRecord record =
      extract_file_metadata_record(path, row->mime_type.value_or(""), std::move(hash));
  store(db, resource_id, record);
  return record;
}

void extract_file_metadata_for_each(db::DbState& db, const fs::path& profile_dir,
                                    const std::vector<std::string>& resource_ids) noexcept {
  // Each id locks anew, so other users of the database can get in between files. A repeated id
  // whose hash was stored the first time stops at the hash comparison.
  for (const std::string& id : resource_ids) {
    try {
      extract_and_store_file_metadata(db, profile_dir, id);
    } catch (const std::exception&) {
      // Nobody hears of one file's outcome; the next file follows.
    }
  }
}

std::optional<FileMetadataRecord> read_file_metadata(sqlite::Connection& conn,
                                                     std::string_view resource_id) {
  try {
    // The row callback returns an optional itself, so the query gives one optional inside another.
    // The final value_or flattens them: no row and a rejected row look the same to the caller.
    return conn
        .query_optional(
            "SELECT exif_json, pdf_json, office_json, media_json, file_hash, extracted_at FROM "
            "file_metadata WHERE resource_id = ?1",
            [](sqlite::Statement& s) -> std::optional<FileMetadataRecord> {
              // Columns 0 to 4 are the four parts and the hash, which may be NULL. Types are
              // checked before any value is read, since an SQLite column can hold other types than
              // the declared one.
              for (int c = 0; c < 5; ++c) {
                const sqlite::ValueType t = s.column_type(c);
                if (t != sqlite::ValueType::Null && t != sqlite::ValueType::Text)
                  return std::nullopt;
              }
              // The time may not be NULL, because the record has no way to express its absence.
              if (s.column_type(5) != sqlite::ValueType::Text) return std::nullopt;
              // Parse errors are caught for each column, so damaged text in one part leaves the
              // others readable.
              auto parsed = [&](int c) -> std::optional<json::Value> {
                const auto text = s.get<std::optional<std::string>>(c);
                if (!text) return std::nullopt;
                try {
                  return json::parse(*text);
                } catch (const std::exception&) {
                  return std::nullopt;
                }
              };
              FileMetadataRecord r;
              r.exif = parsed(0);
              r.pdf = parsed(1);
              r.office = parsed(2);
              r.media = parsed(3);
              r.file_hash = s.get<std::optional<std::string>>(4);
              r.extracted_at = s.get<std::string>(5);
              return r;
            },
            resource_id)
        .value_or(std::nullopt);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tallow::file_metadata
