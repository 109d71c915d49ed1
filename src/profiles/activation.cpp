/*
 * Puts a profile's database and folder to work and takes them away again. A switch opens the
 * profile's database, exchanges it for the held connection, seeds it and queues a background
 * recovery pass; unloading or releasing puts an empty in-memory database in its place. When
 * unclaimed legacy data exists, installation also records what the seed left, and
 * release_fresh_profile compares that record with the present state to tell whether the profile is
 * still untouched. ProfileState's change lock is taken before DbState's lock, and that order must
 * be kept.
 */
#include "profiles/activation.h"
#include "profiles/storage_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "data_root/temp_sweep.h"
#include "data_table/extraction_commit.h"
#include "data_table/mirror_recovery.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/recovery.h"
#include "office/conversion_folders.h"
#include "profiles/staging.h"
#include "seed/seed.h"
#include "sqlite/identifier.h"

namespace tallow::profiles {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  // The error code keeps this from throwing. A path that may not be examined has an unknown type
  // and counts as present, so holds_only goes on to open it, fails and answers false.
  return fs::exists(fs::status(p, ec));
}

db::DbState::Guard lock_for_swap(db::DbState& db) {
  try {
    return db.lock();
  } catch (const app::PoisonError&) {
    throw db::DbError::io("db lock poisoned");
  }
}

// Every table's row count, and the id and last change of every workspace, template library and
// resource: equal lists mean nothing was added, removed or edited in between.
std::vector<std::string> database_content(sqlite::Connection& conn) {
  auto text = [](sqlite::Statement& s) { return s.get<std::string>(0); };
  std::vector<std::string> out;
  // The underscore is escaped because LIKE would otherwise take it for any character and also drop
  // tables such as "sqlitex".
  const std::vector<std::string> tables = conn.query_map(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
      "'\\' "
      "ORDER BY name",
      text);
  for (const std::string& table : tables) {
    // A table name cannot be bound as a parameter, so it is quoted into the text.
    const auto n = conn.query_row("SELECT COUNT(*) FROM " + sqlite::quote_identifier(table),
                                  [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
    out.push_back(fmt::format("{} {}", table, n));
  }
  // Row counts miss an edit that keeps the number of rows; updated_at shows it. The fixed order
  // makes two lists comparable element by element.
  for (const char* sql :
       {"SELECT 'workspace ' || id || ' ' || updated_at FROM workspaces ORDER BY id",
        "SELECT 'library ' || id || ' ' || updated_at FROM template_libraries ORDER BY id",
        "SELECT 'resource ' || id || ' ' || updated_at FROM resources ORDER BY id"}) {
    for (std::string& row : conn.query_map(sql, text)) out.push_back(std::move(row));
  }
  return out;
}

// Whether every entry of `folder` (missing counts as empty) is one of `names`.
bool holds_only(const fs::path& folder, const std::vector<std::string>& names) {
  if (!present(folder)) return true;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::find(names.begin(), names.end(), it->path().filename().string()) == names.end())
      return false;
  }
  // A folder that cannot be read to its end answers false, so a doubtful case counts as used.
  return !ec;
}

}  // namespace

void install_profile_database(db::DbState& db, ProfileState& profile, sqlite::Connection next,
                              const std::string& key, const fs::path& dir, bool seed,
                              bool offered) {
  // Dropped before the lock is tried, so the previous profile's record is gone even when this call
  // throws.
  profile.fresh.reset();
  db::DbState::Guard guard = lock_for_swap(db);  // `next` is closed on the way out if this throws
  {
    // The previous connection is closed here, while the lock is held.
    sqlite::Connection old = db.exchange_connection(guard, std::move(next));
  }
  // Each seed has its own try, so a failed workspace does not prevent the template library. A
  // failure is only logged, and the profile still becomes active.
  if (seed) {
    try {
      seed::seed_default_workspace(*guard, dir);
    } catch (const Error& e) {
      base::write_stderr_line(fmt::format("[profile] seed failed for {}: {}\n", key, e.text()));
    }
    try {
      seed::seed_default_template_library(*guard, dir);
    } catch (const Error& e) {
      base::write_stderr_line(
          fmt::format("[profile] seed template library failed for {}: {}\n", key, e.text()));
    }
  }
  if (offered) {
    // Taken under the same hold as the seed, before any other command can write.
    try {
      // The ids are later matched against the folder names under `workspaces`. If a query fails,
      // `fresh` stays empty and release_fresh_profile will answer false.
      profile.fresh = FreshProfile{
          key, database_content(*guard),
          guard->query_map("SELECT id FROM workspaces UNION ALL SELECT id FROM template_libraries",
                           [](sqlite::Statement& s) { return s.get<std::string>(0); })};
    } catch (const Error& e) {
      base::write_stderr_line(
          fmt::format("[profile] cannot record the seed of {}: {}\n", key, e.text()));
    }
  }
  set_profile_state_active(profile, key, dir);
}

bool release_fresh_profile(db::DbState& db, ProfileState& profile, const std::string& key,
                           const fs::path& dir) {
  if (!profile.fresh || profile.fresh->key != key) return false;
  try {
    if (read_active_profile_key(profile) != key) return false;
  } catch (const Error&) {
    return false;
  }
  if (!holds_only(dir / "workspaces", profile.fresh->seed_folders)) return false;

  // Opened before anything is exchanged, so a failure here leaves the profile active.
  sqlite::Connection empty = db::open_in_memory_database();
  db::DbState::Guard guard = lock_for_swap(db);
  try {
    // Compared under the same guard as the exchange below, so no command can write in between
    // through DbState.
    if (database_content(*guard) != profile.fresh->content) return false;
  } catch (const Error&) {
    return false;
  }
  {
    sqlite::Connection old = db.exchange_connection(guard, std::move(empty));
    try {
      // Moves the write-ahead log's content into the database file and empties the log; `old` is
      // then closed at the end of the block.
      old.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const Error&) {
      // The file is removed next; a log left behind goes with it.
    }
  }
  clear_profile_state(profile);
  return true;
}

void start_recovery_pass(app::App& app, ProfileState& profile, const db::DbState& db,
                         const fs::path& dir, std::chrono::system_clock::time_point began,
                         TempSweep sweep) {
  // insert() reports true only for a folder not yet in the set. A second activation of the same
  // folder therefore sweeps only with TempSweep::Always.
  const bool first = profile.swept.insert(dir).second;
  const bool sweep_temp = first || sweep == TempSweep::Always;
  // Read here and not in the job, which may start after another exchange and would then take the
  // newer database for this one.
  const std::uint64_t epoch = db.connection_epoch();
  try {
    app.blocking_pool().spawn([db, dir, began, epoch, sweep_temp] {
      if (sweep_temp) {
        data_root::remove_leftover_temp_files(dir, began);
        office::remove_abandoned_conversion_folders(began);
      }
      // The report passes through both recovery steps before its line is written.
      mutations::RecoveryReport report = mutations::recover_profile(db, epoch, dir, began);
      data_table::settle_data_tables(db, dir, began, report);
      base::write_stderr_line(mutations::recovery_log_line(dir, report));
      // Commits that a dead process left unfinished are put back before anyone writes again.
      if (db.connection_epoch() != epoch) return;
      try {
        data_table::recover_commits([&] { return dir; }, db, {});
      } catch (const Error& e) {
        base::write_stderr_line("恢复数据表提交失败: " + e.text());
      }
    });
  } catch (const std::logic_error&) {
    // The application is shutting down; the next activation recovers instead.
  }
}

SwitchProfileReply switch_data_profile(app::App& app, db::DbState& db, ProfileState& profile,
                                       const SwitchProfileRequest& req) {
  // Taken before waiting for the change lock, so files that this activation writes are not older
  // than the sweep's cutoff.
  const auto began = std::chrono::system_clock::now();
  // The key becomes a folder name below, so it is checked before a path is built from it.
  validate_profile_key(req.profile_key);
  const fs::path root = data_root_of(app.state());
  std::lock_guard change(profile.change_mutex);

  const fs::path dir = root / "profiles" / req.profile_key;
  data_root::ensure_profile_folder(root, dir);

  // Judged before the database below is created: afterwards the folder always holds data.
  const bool pending = has_pending_legacy_data(root) && !present(legacy_bound_marker_path(root)) &&
                       profile_folder_has_no_data(dir);

  // The database is opened before install_profile_database takes DbState's lock, so commands are
  // not held up by the opening. `pending` doubles as `offered`: a profile is recorded as fresh
  // only while legacy data awaits a home.
  install_profile_database(db, profile, db::open_profile_database(dir), req.profile_key, dir, true,
                           pending);
  // Must follow the installation, since it reads the epoch of the connection just put in.
  start_recovery_pass(app, profile, db, dir, began, TempSweep::IfFirst);
  return SwitchProfileReply{true, pending};
}

void unload_data_profile(db::DbState& db, ProfileState& profile) {
  std::lock_guard change(profile.change_mutex);
  profile.fresh.reset();
  // Opened before DbState's lock is taken; if this throws, the old connection and the active
  // profile stay.
  sqlite::Connection empty = db::open_in_memory_database();
  db::DbState::Guard guard = lock_for_swap(db);
  { sqlite::Connection old = db.exchange_connection(guard, std::move(empty)); }
  clear_profile_state(profile);
}

ActiveProfileReply get_active_profile(ProfileState& profile) {
  return ActiveProfileReply{read_active_profile_key(profile)};
}

std::string get_data_root(app::App& app) {
  const fs::path dir = require_active_profile_dir(app);
  // A path may hold arbitrary bytes. Such a folder is refused instead of altered, as replaced
  // characters would name a different one; the message uses display_path for the same bytes.
  if (!base::is_valid_utf8(dir.native())) {
    throw Error(fmt::format("data_root 路径包含非 UTF-8 字符: {}", data_root::display_path(dir)));
  }
  return dir.native();
}

}  // namespace tallow::profiles
