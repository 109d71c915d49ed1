#pragma once
// The profile lifecycle's side of ProfileState (db/profile_state.h): registering it, checking a
// key, and setting, clearing and reading it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/profile_state.h"

namespace tallow::profiles {

using db::FreshProfile;
using db::kNoActiveProfile;
using db::ProfileState;
using db::require_active_profile_dir;

// Registers an empty ProfileState (the set-up step does this before any command can run).
void register_empty_profile_state(app::AppState& state);

// "user-{userId}": begins with "user-", has something after it and is one safe folder name (no
// "/" or "\", no control character). Throws Error "无效的 profileKey: {}（须为 user-{userId}）".
void validate_profile_key(std::string_view key);

// Sets both fields; a poisoned field lock leaves that field as it was. Never throws.
void set_profile_state_active(ProfileState& state, const std::string& key,
                              const std::filesystem::path& dir);
// Empties both fields, skipping a poisoned one. Never throws.
void clear_profile_state(ProfileState& state);

// A copy of the key, or none. Throws Error "profile lock poisoned: {}".
std::optional<std::string> read_active_profile_key(ProfileState& state);

}  // namespace tallow::profiles
