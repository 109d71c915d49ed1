#include "profiles/storage_setup.h"

#include <memory>

#include "data_root/data_root.h"
#include "data_root/private_folders.h"
#include "db/connection.h"
#include "db/state.h"
#include "profiles/profile_state.h"
#include "profiles/staging.h"

namespace tallow::profiles {

void keep_data_root(app::AppState& state, std::filesystem::path root) {
  state.manage(std::make_shared<data_root::DataRootState>(std::move(root)));
}

std::filesystem::path data_root_of(app::AppState& state) {
  if (const auto* kept = state.try_get<data_root::DataRootState>()) return kept->path();
  // Hosts without the set-up step: resolve once. manage() keeps the first registration, so
  // threads that race here all answer the same folder.
  keep_data_root(state, data_root::resolve_data_root());
  return state.try_get<data_root::DataRootState>()->path();
}

void setup_storage_state(app::AppState& state) {
  const std::filesystem::path root = data_root::resolve_data_root();
  keep_data_root(state, root);
  stage_legacy_root_data_for_profiles(root);
  data_root::restrict_profile_vaults(root);
  register_empty_profile_state(state);
  state.manage(std::make_shared<db::DbState>(db::open_in_memory_database()));
}

}  // namespace tallow::profiles
