#include "file_metadata/import_metadata.h"

namespace tallow::file_metadata {

void start_imported_files_metadata_pass(app::App& /*app*/, db::DbState& /*db*/,
                                        std::vector<std::string> /*resource_ids*/) noexcept {}

}  // namespace tallow::file_metadata
