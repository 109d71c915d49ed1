#pragma once
// The start-up profile's first reads, made by the core while the window's page is still loading:
// the profile switch the interface makes at start, the workspaces, and the root listing of the
// workspace the interface opens when nothing else is asked. The interface takes them in one reply
// (get_boot_state) instead of asking for each in turn, and asks the separate commands whenever
// that reply is absent or no longer what they would answer.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "profiles/profile_records.h"
#include "queries/resource_records.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::profiles {

// The profile the interface boots when no account server is set: the local account's.
inline constexpr std::string_view kStartupProfileKey = "user-local";
// The page size of the interface's folder listings.
inline constexpr std::int64_t kBootListingLimit = 1000;

// list_resource_children's answer for {workspaceId, parentId: null, cursor: null, limit,
// searchQuery: null}.
struct BootListing {
  std::string workspace_id;
  std::optional<std::string> parent_id;  // always none: the workspace's root
  std::int64_t limit = kBootListingLimit;
  queries::PagedItems<queries::ResourceNode> page;

  bool operator==(const BootListing&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(BootListing);

// What switch_data_profile, list_workspaces and list_resource_children answered, each in its own
// command's form. `listing` is of the first unlocked workspace (else the first), none without one.
struct BootReply {
  std::string profile_key;
  SwitchProfileReply switched;
  std::vector<queries::WorkspaceRecord> workspaces;
  std::optional<BootListing> listing;

  bool operator==(const BootReply&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(BootReply);

// Managed state: the reads of this start, once made, until the interface takes them.
class BootReads {
 public:
  struct Held {
    BootReply reply;
    std::uint64_t epoch = 0;       // DbState's connection epoch when read
    std::uint64_t generation = 0;  // DbState's catalogue generation when read
  };

  // Returns once no reads are running.
  void wait();

 private:
  friend void start_boot_reads(app::App&, std::string);
  friend std::optional<BootReply> take_boot_reads(BootReads&, const db::DbState&,
                                                  const std::string&);
  std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;
  std::optional<Held> held_;
};

// Registers an empty BootReads (nothing started, so get_boot_state answers null at once).
void manage_boot_reads(app::App& app);

// On the blocking pool: switches to `profile_key` as switch_data_profile does, then, under one
// hold of DbState's lock, reads the workspaces and the chosen workspace's root listing. A failure
// of any step keeps nothing (the interface's own calls then meet it and report it). Needs
// BootReads, DbState, ProfileState and the data root registered; does nothing without BootReads.
// Reads nothing (and makes no folder) when the data root holds other profiles but not this one:
// that install signs in to an account server and boots the profile it is given.
void start_boot_reads(app::App& app, std::string profile_key);

// Waits for reads still running, then hands over what they kept, once: a later call answers
// none. Also none when nothing was read, when they are of another profile than `profile_key`, or
// when they are stale: the active profile is another, or the database was exchanged or written
// since. Never throws.
std::optional<BootReply> take_boot_reads(BootReads& reads, const db::DbState& db,
                                         const std::string& profile_key);

}  // namespace tallow::profiles
