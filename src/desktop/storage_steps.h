#pragma once
// The storage steps of the set-up, each from its module: the data root, the staging of pre-profile
// data, the profile state and the in-memory index database.
#include <filesystem>
#include <memory>

#include "app/state.h"

namespace tallow::desktop::storage {

// Resolves the data root and keeps it in the application state. Throws tallow::Error with the
// step's error text.
std::filesystem::path resolve_and_keep_data_root(app::AppState& state);
// Also makes each profile's login vault a folder for its owner alone. Throws tallow::Error with
// the system's message.
void stage_legacy_root_data_for_profiles(const std::filesystem::path& data_root);
void register_empty_profile_state(app::AppState& state);
// The in-memory index database being opened on a thread of its own, so that its schema is built
// while the host and the page start.
struct PendingDatabase;
std::shared_ptr<PendingDatabase> begin_opening_in_memory_database();
// Registers DbState over the database `early` was opening (waiting for it), or over one opened now
// when `early` is null or was taken already. Throws tallow::Error (the database error) with its
// display text.
void open_and_register_in_memory_database(app::AppState& state, PendingDatabase* early = nullptr);

}  // namespace tallow::desktop::storage
