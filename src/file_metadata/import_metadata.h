#pragma once
// The metadata pass that follows a successful import: the file resources among the imported ones
// and below them get their file metadata extracted, on a plain thread of their own, without the
// interface asking and without the import waiting.
#include <string>
#include <vector>

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::file_metadata {

// Starts the pass for the resources an import answered (in that order) and returns at once; the
// pass reports nothing to anyone. Metadata extraction is not part of the program yet, so for now
// this starts no thread and extracts nothing. Never throws.
void start_imported_files_metadata_pass(app::App& app, db::DbState& db,
                                        std::vector<std::string> resource_ids) noexcept;

}  // namespace tallow::file_metadata
