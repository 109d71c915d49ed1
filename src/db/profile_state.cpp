#include "db/profile_state.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/state.h"
#include "base/error.h"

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

std::function<std::filesystem::path()> active_profile_dir_source(app::App& app) {
  return [&app] { return require_active_profile_dir(app); };
}

}  // namespace tallow::db
