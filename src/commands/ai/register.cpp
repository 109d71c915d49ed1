/*
 * Binds the two vendor key commands to the managed key store and the active profile. Each handler
 * checks the vendor ids, finds the profile directory and then leaves the work to the store, which
 * manage_ai_state() must have registered before a command can use it.
 */
#include "commands/ai/register.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai_gateway/vendor_keys.h"
#include "app/app.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"

namespace tallow::commands::ai {

using ai_gateway::VendorKeyStatus;
using ai_gateway::VendorKeyStore;
using app::arg;
using app::state;

namespace {

VendorKeyStatus ai_vendor_key_set(VendorKeyStore& store, db::ProfileState& profile,
                                  const std::string& vendor_id, const std::string& api_key,
                                  const std::optional<std::string>& base_url) {
  // Checked before the profile is asked for, so a bad id is reported even when no profile is
  // active.
  ai_gateway::validate_vendor_id(vendor_id);
  // A missing base URL reaches the store as an empty text, so the store cannot tell the two apart.
  return store.set(db::require_active_profile_dir(profile), vendor_id, api_key,
                   base_url.value_or(""));
}

std::vector<VendorKeyStatus> ai_vendor_key_status(VendorKeyStore& store,
                                                  db::ProfileState& profile,
                                                  const std::vector<std::string>& vendor_ids) {
  // The whole list is checked before the store is asked, so one bad id fails the call without a
  // partial answer.
  for (const std::string& id : vendor_ids) ai_gateway::validate_vendor_id(id);
  return store.status(db::require_active_profile_dir(profile), vendor_ids);
}

}  // namespace

void register_ai_commands(app::CommandRegistry& r) {
  // The bindings follow the handler's parameter order: two managed states, then the arguments
  // under the names the caller uses.
  r.add_sync("ai_vendor_key_set", &ai_vendor_key_set, state<VendorKeyStore>("store"),
             state<db::ProfileState>("profile"), arg<std::string>("vendorId"),
             arg<std::string>("apiKey"), arg<std::optional<std::string>>("baseUrl"));
  r.add_sync("ai_vendor_key_status", &ai_vendor_key_status, state<VendorKeyStore>("store"),
             state<db::ProfileState>("profile"), arg<std::vector<std::string>>("vendorIds"));
}

void manage_ai_state(app::App& app) {
  if (const auto* root = app.state().try_get<data_root::DataRootState>())
    app.state().manage(std::make_shared<VendorKeyStore>(root->path()));
}

}  // namespace tallow::commands::ai
