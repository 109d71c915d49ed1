#include "db/profile_state.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/state.h"
#include "base/error.h"
#include "base/file_scope.h"

namespace tallow::db {

std::filesystem::path require_active_profile_dir(ProfileState& state) {
  std::optional<std::filesystem::path> dir;
  try {
    dir = *state.dir.lock();
  } catch (const app::PoisonError& e) {
    throw Error(fmt::format("profile dir lock poisoned: {}", e.text()));
  }
  if (!dir) throw Error(std::string(kNoActiveProfile));
  return std::move(*dir);
}

std::filesystem::path require_active_profile_dir(const app::AppState& state) {
  ProfileState* profile = state.try_get<ProfileState>();
  if (profile == nullptr) throw Error("ProfileState 未初始化");
  return require_active_profile_dir(*profile);
}

std::filesystem::path require_active_profile_dir(app::App& app) {
  return require_active_profile_dir(app.state());
}

base::FileScope outside_path_scope(const std::filesystem::path& data_root, ProfileState& profile) {
  std::vector<std::filesystem::path> open;
  try {
    const std::optional<std::filesystem::path> dir = *profile.dir.lock();
    if (dir) {
      open.push_back(*dir / "workspaces");
      // The interface keeps the workbook copies of the templates it saves here and reads them
      // back.
      open.push_back(*dir / "templates");
    }
  } catch (const app::PoisonError&) {
    // No profile can be trusted: nothing inside the data root is open.
  }
  return base::current_file_scope(data_root, std::move(open));
}

std::function<std::filesystem::path()> active_profile_dir_source(app::App& app) {
  return [&app] { return require_active_profile_dir(app); };
}

}  // namespace tallow::db
