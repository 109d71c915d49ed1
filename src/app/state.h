#pragma once
// The application's managed state: one object per type, registered once by the set-up step and
// looked up by type by the command wrappers. Objects are never replaced or removed, so a pointer
// handed out stays valid as long as the AppState lives.
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace tallow::app {

class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Registers `object` as the state of type T. A second registration of the same type is ignored
  // (the first object stays) and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object)));
  }

  // The registered object of type T, or nullptr when none is registered yet.
  template <class T>
  T* try_get() const {
    return static_cast<T*>(find(std::type_index(typeid(T))));
  }

 private:
  bool put(std::type_index type, std::shared_ptr<void> object);
  void* find(std::type_index type) const;

  // Requests may arrive while the set-up step still registers objects.
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace tallow::app
