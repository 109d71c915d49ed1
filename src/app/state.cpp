/*
 * Keeps type-erased objects in a map keyed by type; registration locks exclusively, while lookups
 * share the lock and run side by side.
 */
#include "app/state.h"

#include <mutex>

namespace tallow::app {

bool AppState::put(std::type_index type, std::shared_ptr<void> object) {
  std::unique_lock lock(mutex_);
  return objects_.emplace(type, std::move(object)).second;
}

void* AppState::find(std::type_index type) const {
  std::shared_lock lock(mutex_);
  auto it = objects_.find(type);
  return it == objects_.end() ? nullptr : it->second.get();
}

}  // namespace tallow::app
