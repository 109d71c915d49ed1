/*
 * Carries out the storage part of set-up through the data root, profile and database modules; the
 * index database can be opened ahead on another thread, and the registering step then collects its
 * connection or its error.
 */
#include "desktop/storage_steps.h"

#include <future>
#include <memory>

#include "data_root/data_root.h"
#include "data_root/private_folders.h"
#include "db/connection.h"
#include "db/state.h"
#include "profiles/profile_state.h"
#include "profiles/staging.h"
#include "profiles/storage_setup.h"

namespace tallow::desktop::storage {

std::filesystem::path resolve_and_keep_data_root(app::AppState& state) {
  std::filesystem::path root = data_root::resolve_data_root();
  profiles::keep_data_root(state, root);
  return root;
}

void stage_legacy_root_data_for_profiles(const std::filesystem::path& data_root) {
  profiles::stage_legacy_root_data_for_profiles(data_root);
  data_root::restrict_profile_vaults(data_root);
}

void register_empty_profile_state(app::AppState& state) {
  profiles::register_empty_profile_state(state);
}

struct PendingDatabase {
  std::future<sqlite::Connection> connection;
};

std::shared_ptr<PendingDatabase> begin_opening_in_memory_database() {
  auto pending = std::make_shared<PendingDatabase>();
  // The async policy forces a new thread at once; the default policy could put the work off until
  // get() is called.
  pending->connection = std::async(std::launch::async, &db::open_in_memory_database);
  return pending;
}

void open_and_register_in_memory_database(app::AppState& state, PendingDatabase* early) {
  // get() waits for the thread and rethrows what it threw. It also makes the future invalid, so a
  // second call with the same `early` opens a new database.
  sqlite::Connection connection = early != nullptr && early->connection.valid()
                                      ? early->connection.get()
                                      : db::open_in_memory_database();
  state.manage(std::make_shared<db::DbState>(std::move(connection)));
}

}  // namespace tallow::desktop::storage
