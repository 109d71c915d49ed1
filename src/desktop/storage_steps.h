#pragma once
// The storage steps of the set-up, each from its module: the data root, the staging of pre-profile
// data, the profile state and the in-memory index database.
#include <filesystem>

#include "app/state.h"

namespace tallow::desktop::storage {

// Resolves the data root and keeps it in the application state. Throws tallow::Error with the
// step's error text.
std::filesystem::path resolve_and_keep_data_root(app::AppState& state);
// Throws tallow::Error with the system's message.
void stage_legacy_root_data_for_profiles(const std::filesystem::path& data_root);
void register_empty_profile_state(app::AppState& state);
// Throws tallow::Error (the database error) with its display text.
void open_and_register_in_memory_database(app::AppState& state);

}  // namespace tallow::desktop::storage
