#pragma once
// ProfileState: which signed-in user's profile is active, its key and its folder. Empty from
// start-up until a profile is switched in; every command that works on local files asks
// require_active_profile_dir first.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/guarded.h"

namespace tallow::app {
class App;
class AppState;
}  // namespace tallow::app

namespace tallow::commands::profile {

inline constexpr std::string_view kNoActiveProfile = "请先登录后再操作本地文件";

class ProfileState {
 public:
  // Each field is locked alone; no operation holds both.
  app::Guarded<std::optional<std::string>> key;
  app::Guarded<std::optional<std::filesystem::path>> dir;

  // Serialises profile switches, unloads and binds. Held from before the new database is opened
  // until both fields are set, so two profile changes never interleave. Taken before DbState.
  std::mutex change_mutex;
};

// Registers an empty ProfileState (the set-up step does this before any command can run).
void register_empty_profile_state(app::AppState& state);

// "user-{userId}": begins with "user-", has something after it and is one safe folder name (no
// "/" or "\", no control character). Throws Error "无效的 profileKey: {}（须为 user-{userId}）".
void validate_profile_key(std::string_view key);

// Sets both fields; a poisoned field lock leaves that field as it was. Never throws.
void set_profile_state_active(ProfileState& state, const std::string& key, const std::filesystem::path& dir);
// Empties both fields, skipping a poisoned one. Never throws.
void clear_profile_state(ProfileState& state);

// A copy of the key, or none. Throws Error "profile lock poisoned: {}".
std::optional<std::string> read_active_profile_key(ProfileState& state);

// The active profile's folder. Throws Error, in this order of checks: "ProfileState 未初始化"
// (not registered), "profile dir lock poisoned: {}", "请先登录后再操作本地文件" (no profile).
std::filesystem::path require_active_profile_dir(const app::AppState& state);
std::filesystem::path require_active_profile_dir(app::App& app);
// The same, for a caller that already holds the ProfileState.
std::filesystem::path require_active_profile_dir(ProfileState& state);

}  // namespace tallow::commands::profile
