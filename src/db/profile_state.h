#pragma once
// ProfileState: which signed-in user's profile is active, its key and its folder. Empty from
// start-up until a profile is switched in; every command that works on local files asks
// require_active_profile_dir first. Managed beside DbState; the profile lifecycle (profiles/) changes it.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/guarded.h"

namespace tallow::app {
class App;
class AppState;
}  // namespace tallow::app

namespace tallow::base {
struct FileScope;
}

namespace tallow::db {

inline constexpr std::string_view kNoActiveProfile = "请先登录后再操作本地文件";

// A profile switched in while its folder held nothing and staged pre-profile data waited, so the
// switch offered that data. Until the user adds something, the profile holds only its seed, which
// a bind may replace with the staged data.
struct FreshProfile {
  std::string key;
  std::vector<std::string> content;  // database_content() right after the seed
  std::vector<std::string>
      seed_folders;  // ids of the seeded workspace and library, under workspaces/
};

class ProfileState {
 public:
  // Each field is locked alone; no operation holds both.
  app::Guarded<std::optional<std::string>> key;
  app::Guarded<std::optional<std::filesystem::path>> dir;

  // Serialises profile switches, unloads and binds. Held from before the new database is opened
  // until both fields are set, so two profile changes never interleave. Taken before DbState.
  std::mutex change_mutex;
  // Set by the switch that offered staged data, cleared by every other switch, unload or moving
  // bind. Read and written only under change_mutex.
  std::optional<FreshProfile> fresh;
  // Profile folders swept of the temporary files that writes of a dead process left unfinished
  // (profiles::start_recovery_pass): once per folder and process is enough.
  // Read and written only under change_mutex.
  std::set<std::filesystem::path> swept;
};

// The active profile's folder. Throws Error, in this order of checks: "ProfileState 未初始化"
// (not registered), "profile dir lock poisoned: {}", "请先登录后再操作本地文件" (no profile).
std::filesystem::path require_active_profile_dir(const app::AppState& state);
std::filesystem::path require_active_profile_dir(app::App& app);
// The same, for a caller that already holds the ProfileState.
std::filesystem::path require_active_profile_dir(ProfileState& state);

// The scope of the paths that commands take from outside (base/file_scope.h) while `profile` is
// what it is: inside `data_root` only the active profile's "workspaces" folder and its folder of
// the interface's template copies ("templates") are open; with no active profile, nothing. Never
// throws for a missing or poisoned profile.
base::FileScope outside_path_scope(const std::filesystem::path& data_root, ProfileState& profile);

// For a writer that needs the folder only on some paths: each call asks again, so a profile that
// goes away is reported where it is missed, and throws as require_active_profile_dir(app). The
// app must outlive the source.
std::function<std::filesystem::path()> active_profile_dir_source(app::App& app);

}  // namespace tallow::db
