#pragma once
// The profile lifecycle: put a signed-in user's profile to work, take it away again, and report
// what is active. Profile changes (switch, unload, bind) run one at a time: each holds
// ProfileState's change lock throughout, and exchanges the database and sets ProfileState under
// one hold of DbState's lock, so a command that takes DbState never sees one profile's database
// with another profile's folder.
#include <chrono>
#include <filesystem>
#include <string>

#include "profiles/profile_records.h"
#include "profiles/profile_state.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::profiles {

// Opens (creating and migrating) the profile's index.sqlite, swaps it in, seeds it and makes the
// profile active; the first switch to a profile in this process then sweeps it of leftover
// temporary files in the background. `pendingLegacyAvailable` is judged before the database is created. Throws Error.
SwitchProfileReply switch_data_profile(app::App& app, db::DbState& db, ProfileState& profile,
                                       const SwitchProfileRequest& req);

// Swaps in a fresh, empty in-memory database and clears ProfileState. Throws Error.
void unload_data_profile(db::DbState& db, ProfileState& profile);

ActiveProfileReply get_active_profile(ProfileState& profile);

// The active profile's folder as text (not the data root itself). Throws Error.
std::string get_data_root(app::App& app);

// Under one hold of DbState's lock: closes the held connection, stores `next`, runs the seed when
// `seed` is set, and sets ProfileState to `key` and `dir`. With `offered`, records the profile as
// fresh (ProfileState::fresh) with what the seed left; otherwise clears that record. Throws DbError
// Io "db lock poisoned" (and closes `next`) when DbState's lock is poisoned. Call under
// ProfileState's change lock.
void install_profile_database(db::DbState& db, ProfileState& profile, sqlite::Connection next,
                              const std::string& key, const std::filesystem::path& dir, bool seed,
                              bool offered = false);

// Whether an activation sweeps the profile folder of temporary files that writes of a dead process
// left (data_root::remove_leftover_temp_files): on the first activation of the folder in this
// process, when no earlier sweep could have seen them, or always (a folder that just arrived).
enum class TempSweep { IfFirst, Always };

// After an activation, on the blocking pool: sweeps the profile folder `dir` as `sweep` says, of
// the temporary files changed before `began` (the moment this activation began, when no write of
// this process could have begun there), and with it the temporary folder of the conversion
// folders that dead processes left (office::remove_abandoned_conversion_folders); then runs the recovery pass (mutations/recovery.h) for
// the database DbState holds now and writes its line to standard error. Records `dir` as swept.
// Call under ProfileState's change lock, right after the database went in.
void start_recovery_pass(app::App& app, ProfileState& profile, const db::DbState& db,
                         const std::filesystem::path& dir,
                         std::chrono::system_clock::time_point began, TempSweep sweep);

// When `key` is the active profile recorded as fresh, its `workspaces` folder holds only the
// seeded folders and its database what the seed left: under one hold of DbState's lock, swaps in
// an empty in-memory database (the profile's is checkpointed and closed) and clears ProfileState,
// then answers true. Otherwise answers false and changes nothing. The seeded files stay on disk for
// the caller. Throws DbError Io "db lock poisoned". Call under ProfileState's change lock.
bool release_fresh_profile(db::DbState& db, ProfileState& profile, const std::string& key,
                           const std::filesystem::path& dir);

}  // namespace tallow::profiles
