#pragma once
// Manifests brought in line after a writer's reply. A writer of a large subtree commits its rows,
// answers, and leaves the subtree's manifests to a pass on the blocking pool. The pass rewrites
// them from the rows in batches, each batch under one hold of DbState, so commands wait at most
// one batch and a manifest that a later writer wrote is never replaced by an older one (both
// write what the row holds at that moment, one after the other).
//
// Nothing in the program reads a resource's manifest back; they are the on-disk mirror of the
// rows for whoever reads the profile folder without the database. While the pass is behind, a
// manifest may still show the resource's former place, never a half-written file. The pass stops
// when DbState holds another profile's database; what it has not written then differs from its
// row, and the recovery pass of the next activation of that profile rewrites it, as it does after
// a process killed before the pass was done.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/state.h"

namespace tallow::app {
class ThreadPool;
}

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// The manifests a writer left to be written after its reply.
struct ManifestBacklog {
  std::vector<std::string> ids;  // rewritten from their rows, in the root each row names
  std::string left_root;  // a root the resources left, whose copies of them go (empty: none)
};

// Holds DbState for a pass over the profile whose database it held at `epoch`: empty when the lock
// failed or another connection came in meanwhile.
std::optional<db::DbState::Guard> hold_profile_db(const db::DbState& db, std::uint64_t epoch);

// Removes the manifests in root `left_root` of the resources among `ids` whose rows are no longer
// in it (moved on, or gone). Throws CatalogError Sqlite; removal failures are passed over.
void remove_left_manifest_copies(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                 const std::string& left_root,
                                 const std::vector<std::string>& ids);

// Writes the backlog over `profile_dir` (see above): each batch's manifests from their rows, then
// removes their copies in `left_root` for the resources that are no longer there. Stops at
// another connection, and before a batch for which `go_on` (when given) answers false. Manifests
// that cannot be written are passed over. Never throws.
void write_manifest_backlog(const db::DbState& db, std::uint64_t epoch,
                            const std::filesystem::path& profile_dir,
                            const ManifestBacklog& backlog,
                            const std::function<bool()>& go_on = {}) noexcept;

// How long a backlog pass goes on once the program is quitting.
inline constexpr std::chrono::seconds kBacklogQuitBudget{3};

// Hands a non-empty backlog to `pool` for write_manifest_backlog at the connection epoch that `db`
// has now; the caller has released DbState. A quit finishes what is queued: once the pool's
// shutdown began, the pass goes on for kBacklogQuitBudget at most. What it leaves, or a backlog the
// pool no longer takes, is written by the recovery pass of the next activation. Never throws.
void schedule_manifest_backlog(app::ThreadPool& pool, const db::DbState& db,
                               const std::filesystem::path& profile_dir,
                               ManifestBacklog backlog) noexcept;

}  // namespace tallow::mutations
