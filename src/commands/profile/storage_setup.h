#pragma once
// The storage part of a host's set-up, in one call, for hosts that have no start-up sequence of
// their own (the test host, tools): resolve and keep the data root, stage pre-profile data,
// register an empty ProfileState and DbState holding a fresh in-memory database.
#include "app/state.h"

namespace tallow::commands::profile {

// Throws Error with the failing step's text.
void setup_storage_state(app::AppState& state);

}  // namespace tallow::commands::profile
