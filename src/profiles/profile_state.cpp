/*
 * Keeps the key and folder of the active profile, each behind its own lock. Setting and clearing
 * skip a poisoned lock, while reading the key reports it as an Error.
 */
#include "profiles/profile_state.h"

#include <fmt/format.h>

#include <memory>

#include "app/app.h"
#include "app/state.h"
#include "base/error.h"

namespace tallow::profiles {

void register_empty_profile_state(app::AppState& state) {
  state.manage(std::make_shared<ProfileState>());
}

void validate_profile_key(std::string_view key) {
  // "user-" alone is refused, "user-a" passes and "user-a/b" fails below.
  bool ok = key.size() > 5 && key.substr(0, 5) == "user-";
  for (char c : key) {
    // Where char is signed, UTF-8 bytes above 0x7f would be negative and be refused as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ok = false;
  }
  if (!ok) throw Error(fmt::format("无效的 profileKey: {}（须为 user-{{userId}}）", key));
}

void set_profile_state_active(ProfileState& state, const std::string& key,
                              const std::filesystem::path& dir) {
  // Separate try blocks, so a poisoned key lock does not keep the folder from being set.
  try {
    *state.key.lock() = key;
  } catch (const app::PoisonError&) {}
  try {
    *state.dir.lock() = dir;
  } catch (const app::PoisonError&) {}
}

void clear_profile_state(ProfileState& state) {
  try {
    state.key.lock()->reset();
  } catch (const app::PoisonError&) {}
  try {
    state.dir.lock()->reset();
  } catch (const app::PoisonError&) {}
}

std::optional<std::string> read_active_profile_key(ProfileState& state) {
  try {
    return *state.key.lock();
  } catch (const app::PoisonError& e) {
    throw Error(fmt::format("profile lock poisoned: {}", e.text()));
  }
}

}  // namespace tallow::profiles
