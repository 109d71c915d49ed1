#pragma once
// Taking over the staged pre-profile data into one profile that holds no data yet (once per data
// root), and reporting whether such data waits.
#include "profiles/profile_records.h"
#include "profiles/profile_state.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::profiles {

// hasPending: the staging folder holds data; alreadyBound: `.legacy-bound` exists. Throws Error.
LegacyBindingStatus has_pending_legacy(app::App& app);

// Moves the staged `index.sqlite` (with its -wal/-shm) and `workspaces` into the profile, writes
// `.legacy-bound`, opens the moved database and makes the profile active, without seed data.
// Answers moved false, touching nothing, when the data was already taken or none waits. The
// profile that the switch just made fresh, and that still holds only its seed, counts as holding
// no data: its seeded database and folders are dropped first. Throws Error; for a profile that
// holds data, "当前账户已有本地数据，无法绑定旧数据" and nothing moves.
BindLegacyReply bind_pending_legacy(app::App& app, db::DbState& db, ProfileState& profile,
                                    const BindLegacyRequest& req);

}  // namespace tallow::profiles
