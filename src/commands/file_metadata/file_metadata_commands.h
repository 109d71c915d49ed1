#pragma once
// The file metadata commands.
#include <optional>
#include <string>
#include <vector>

#include "file_metadata/file_metadata_store.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::commands::file_metadata {

// The record just stored, or null (unknown id, folder, unchanged file). Throws the active
// profile's error text first, then the texts of extract_and_store_file_metadata.
std::optional<tallow::file_metadata::FileMetadataRecord> extract_file_metadata(
    app::App& app, db::DbState& db, const std::string& resource_id);

// Answers null at once; the ids are extracted one after another on a thread of their own, and
// nothing of their outcome is reported. Without an active profile nothing is extracted.
void extract_file_metadata_batch(app::App& app, db::DbState& db,
                                 const std::vector<std::string>& resource_ids);

// The stored record, or null. Throws Error "db lock poisoned: {}".
std::optional<tallow::file_metadata::FileMetadataRecord> get_file_metadata(
    db::DbState& db, const std::string& resource_id);

}  // namespace tallow::commands::file_metadata
