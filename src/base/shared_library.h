#pragma once
// Binding a library's entry points by name, for libraries opened with dlopen on first use.

#include <dlfcn.h>

#include <string>

namespace tallow::base {

// Looks `name` up in the library `handle` and stores it in `slot`. Never throws: a name the library
// does not export leaves `slot` null and, when `missing` is still empty, is written there, so a
// caller binds every entry point and then reports the first one missing.
template <class F>
void bind_symbol(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

}  // namespace tallow::base
