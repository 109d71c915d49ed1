/*
 * Extracts, batch-extracts and reads file metadata, leaving the work to the file_metadata module.
 */
#include "commands/file_metadata/file_metadata_commands.h"

#include "db/profile_state.h"
#include "db/state.h"
#include "file_metadata/import_metadata.h"

namespace tallow::commands::file_metadata {

namespace fm = tallow::file_metadata;

std::optional<fm::FileMetadataRecord> extract_file_metadata(app::App& app, db::DbState& db,
                                                            const std::string& resource_id) {
  // The profile folder is resolved before the call, so without a profile nothing is extracted or
  // stored.
  return fm::extract_and_store_file_metadata(db, db::require_active_profile_dir(app), resource_id);
}

void extract_file_metadata_batch(app::App& app, db::DbState& db,
                                 const std::vector<std::string>& resource_ids) {
  fm::start_file_metadata_batch(app, db, resource_ids);
}

std::optional<fm::FileMetadataRecord> get_file_metadata(db::DbState& db,
                                                        const std::string& resource_id) {
  // conn must stay alive through the read below; it lets go of the database when the function
  // returns.
  auto conn = db::lock_db(db);
  return fm::read_file_metadata(*conn, resource_id);
}

}  // namespace tallow::commands::file_metadata
