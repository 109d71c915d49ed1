#pragma once
// The metadata pass that follows a successful import: the file resources among the imported ones
// and below them get their file metadata extracted, on a plain thread of their own, without the
// interface asking and without the import waiting.
#include <filesystem>
#include <string>
#include <vector>

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::file_metadata {

// The file resources among `resource_ids` (recycled ones too) and below them at any depth through
// live resources only, in the order the recursive query yields them (a file reached twice comes
// twice). Empty input answers empty without the database. Throws Error on a poisoned lock or any
// database failure.
std::vector<std::string> select_descendant_file_ids(db::DbState& db,
                                                    const std::vector<std::string>& resource_ids);

// Starts the pass for the resources an import answered (in that order) on a detached thread and
// returns at once; without an active profile no thread starts. The pass reports nothing: a failed
// query ends it, a poisoned lock or a failed extraction skips one file. Never throws.
void start_imported_files_metadata_pass(app::App& app, db::DbState& db,
                                        std::vector<std::string> resource_ids) noexcept;

// The same over explicit ids with no descendant walk (the batch command). Never throws.
void start_file_metadata_batch(app::App& app, db::DbState& db,
                               std::vector<std::string> resource_ids) noexcept;

}  // namespace tallow::file_metadata
