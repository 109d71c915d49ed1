#pragma once
// The kept data root, and the storage part of a host's set-up in one call for hosts that have no
// start-up sequence of their own (the test host, tools): resolve and keep the data root, stage
// pre-profile data, make the profiles' login vaults private, register an empty ProfileState and DbState holding a fresh in-memory database.
#include <filesystem>

#include "app/state.h"

namespace tallow::profiles {

// Registers the resolved data root as the state's DataRootState (the set-up step calls it right
// after data_root::resolve_data_root). A second call keeps the first root.
void keep_data_root(app::AppState& state, std::filesystem::path root);

// The kept data root. A host that ran no set-up step (tools, tests) gets it resolved now and kept
// for every later call. Throws Error as data_root::resolve_data_root does.
std::filesystem::path data_root_of(app::AppState& state);

// Throws Error with the failing step's text.
void setup_storage_state(app::AppState& state);

}  // namespace tallow::profiles
