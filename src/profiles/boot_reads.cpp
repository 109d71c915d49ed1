#include "profiles/boot_reads.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/app.h"
#include "base/error.h"
#include "db/state.h"
#include "profiles/activation.h"
#include "profiles/profile_state.h"
#include "profiles/storage_setup.h"
#include "queries/children.h"
#include "queries/trees.h"

namespace tallow::profiles {

TALLOW_JSON_DEFINE_RECORD(BootListing, "BootListing",
                          field("workspaceId", &BootListing::workspace_id),
                          field("parentId", &BootListing::parent_id),
                          field("limit", &BootListing::limit), field("page", &BootListing::page))

TALLOW_JSON_DEFINE_RECORD(BootReply, "BootReply", field("profileKey", &BootReply::profile_key),
                          field("switch", &BootReply::switched),
                          field("workspaces", &BootReply::workspaces),
                          field("listing", &BootReply::listing))

namespace {

// The workspace the interface opens when neither a restored tab nor the last active one names
// another: the first unlocked one in list order, else the first.
const queries::WorkspaceRecord* first_open(const std::vector<queries::WorkspaceRecord>& list) {
  for (const queries::WorkspaceRecord& w : list) {
    if (!w.locked) return &w;
  }
  return list.empty() ? nullptr : &list.front();
}

// Whether the interface will boot `key` at all: its folder is there, or no profile's is (a fresh
// data root). A root holding only other profiles' folders is an account server's install, whose
// interface picks its profile after sign-in: reading ahead would make and seed a local profile
// nobody asked for.
bool boots_here(app::App& app, const std::string& key) {
  const std::filesystem::path profiles = data_root_of(app.state()) / "profiles";
  std::error_code ec;
  if (std::filesystem::is_directory(profiles / key, ec)) return true;
  for (const auto& entry : std::filesystem::directory_iterator(profiles, ec)) {
    if (entry.is_directory(ec)) return false;
  }
  return true;
}

std::optional<BootReads::Held> read_all(app::App& app, const std::string& key) {
  if (!boots_here(app, key)) return std::nullopt;
  auto& db = *app.state().try_get<db::DbState>();
  auto& profile = *app.state().try_get<ProfileState>();
  BootReads::Held held;
  held.reply.profile_key = key;
  held.reply.switched = switch_data_profile(app, db, profile, SwitchProfileRequest{key});
  db::DbState::Guard conn = db::lock_db(db);
  held.epoch = db.connection_epoch();
  held.generation = db.catalog_generation();
  held.reply.workspaces = queries::load_workspace_trees(*conn);
  if (const queries::WorkspaceRecord* w = first_open(held.reply.workspaces)) {
    BootListing listing;
    listing.workspace_id = w->id;
    listing.page = queries::list_workspace_children_page(*conn, w->id, std::nullopt, std::nullopt,
                                                         kBootListingLimit, std::nullopt);
    held.reply.listing = std::move(listing);
  }
  return held;
}

}  // namespace

void BootReads::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return !running_; });
}

void manage_boot_reads(app::App& app) { app.state().manage(std::make_shared<BootReads>()); }

void start_boot_reads(app::App& app, std::string profile_key) {
  BootReads* reads = app.state().try_get<BootReads>();
  if (reads == nullptr) return;
  {
    std::lock_guard lock(reads->mutex_);
    reads->running_ = true;
  }
  // Whatever happens to the reads, a waiting get_boot_state is released.
  auto finish = [reads](std::optional<BootReads::Held> held) {
    {
      std::lock_guard lock(reads->mutex_);
      reads->held_ = std::move(held);
      reads->running_ = false;
    }
    reads->done_.notify_all();
  };
  try {
    app.blocking_pool().spawn([&app, key = std::move(profile_key), finish] {
      std::optional<BootReads::Held> held;
      try {
        held = read_all(app, key);
      } catch (const Error&) {
        // The interface's own switch_data_profile meets the same failure and reports it.
      } catch (...) {
        finish(std::nullopt);
        throw;  // a panic, reported by the pool
      }
      finish(std::move(held));
    });
  } catch (const std::logic_error&) {
    finish(std::nullopt);  // the application is shutting down
  }
}

std::optional<BootReply> take_boot_reads(BootReads& reads, const db::DbState& db,
                                         const std::string& profile_key) {
  std::optional<BootReads::Held> held;
  {
    std::unique_lock lock(reads.mutex_);
    reads.done_.wait(lock, [&] { return !reads.running_; });
    held = std::exchange(reads.held_, std::nullopt);
  }
  // The epoch advances with every exchange of the database (a switch, an unload, a bind), which is
  // also the only time the active profile changes; the generation with every write.
  if (!held || held->reply.profile_key != profile_key || db.connection_epoch() != held->epoch ||
      db.catalog_generation() != held->generation) {
    return std::nullopt;
  }
  return std::move(held->reply);
}

}  // namespace tallow::profiles
