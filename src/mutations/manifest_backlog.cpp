#include "mutations/manifest_backlog.h"

#include <algorithm>
#include <system_error>

#include "app/thread_pool.h"
#include "base/error.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

// Manifests written per hold of DbState, so commands wait briefly.
constexpr std::size_t kBatch = 256;

}  // namespace

void remove_left_manifest_copies(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                 const std::string& left_root,
                                 const std::vector<std::string>& ids) {
  try {
    for (const std::string& id : ids) {
      const auto root =
          conn.prepare_cached("SELECT workspace_id FROM resources WHERE id = ?1")
              .query_optional([](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
      if (root == left_root) continue;  // back in that root: the copy there is its manifest
      std::error_code ec;
      std::filesystem::remove(
          resolve_workspace_path(profile_dir, left_root, resource_manifest_path(id)), ec);
    }
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

std::optional<db::DbState::Guard> hold_profile_db(const db::DbState& db, std::uint64_t epoch) {
  try {
    db::DbState::Guard guard = db.lock();
    if (db.connection_epoch() != epoch) return std::nullopt;
    return guard;
  } catch (const Error&) {
    return std::nullopt;
  }
}

void write_manifest_backlog(const db::DbState& db, std::uint64_t epoch,
                            const std::filesystem::path& profile_dir,
                            const ManifestBacklog& backlog,
                            const std::function<bool()>& go_on) noexcept {
  for (std::size_t start = 0; start < backlog.ids.size(); start += kBatch) {
    try {
      if (go_on && !go_on()) return;
    } catch (...) {
      return;
    }
    const auto first = backlog.ids.begin() + static_cast<std::ptrdiff_t>(start);
    const std::vector<std::string> batch(
        first, first + static_cast<std::ptrdiff_t>(std::min(kBatch, backlog.ids.size() - start)));
    auto guard = hold_profile_db(db, epoch);
    if (!guard) return;
    // Everything is caught while the guard stands, so DbState's lock is not marked poisoned.
    try {
      refresh_resource_manifests(**guard, profile_dir, batch, ManifestFailure::Skip);
    } catch (...) {
      // The batch could not be written out; the next activation's recovery pass writes it.
    }
    if (backlog.left_root.empty()) continue;
    try {
      remove_left_manifest_copies(**guard, profile_dir, backlog.left_root, batch);
    } catch (...) {
      // Copies no row names are removed by the next recovery pass.
    }
  }
}

void schedule_manifest_backlog(app::ThreadPool& pool, const db::DbState& db,
                               const std::filesystem::path& profile_dir,
                               ManifestBacklog backlog) noexcept {
  if (backlog.ids.empty()) return;
  try {
    // The task runs on the pool, so the pool is there while it asks.
    pool.try_spawn(
        [&pool, db, epoch = db.connection_epoch(), profile_dir, backlog = std::move(backlog)] {
          write_manifest_backlog(db, epoch, profile_dir, backlog, [&pool] {
            const auto began = pool.shutdown_began();
            return !began || std::chrono::steady_clock::now() - *began < kBacklogQuitBudget;
          });
        });
  } catch (...) {
    // Not even queued: the recovery pass of the next activation writes them.
  }
}

}  // namespace tallow::mutations
