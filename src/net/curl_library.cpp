#include "net/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "base/error.h"

namespace tallow::net {

namespace {

// The name every libcurl since 7.16 has kept.
constexpr const char* kLibraryFile = "libcurl.so.4";

template <class F>
void bind(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

CurlLibrary load() {
  // Kept for the life of the process: transfers may run on any thread at any time.
  void* handle = ::dlopen(kLibraryFile, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) throw Error(std::string("libcurl failed to load: ") + ::dlerror());
  CurlLibrary lib{};
  std::string missing;
  bind(handle, "curl_easy_init", lib.easy_init, missing);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bind(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bind(handle, "curl_easy_perform", lib.easy_perform, missing);
  bind(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  bind(handle, "curl_slist_append", lib.slist_append, missing);
  bind(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  bind(handle, "curl_url", lib.url, missing);
  bind(handle, "curl_url_set", lib.url_set, missing);
  bind(handle, "curl_url_get", lib.url_get, missing);
  bind(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  bind(handle, "curl_free", lib.free, missing);
  bind(handle, "curl_multi_init", lib.multi_init, missing);
  bind(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  bind(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  bind(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  bind(handle, "curl_multi_perform", lib.multi_perform, missing);
  bind(handle, "curl_multi_poll", lib.multi_poll, missing);
  bind(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  bind(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  decltype(&::curl_global_init) global_init = nullptr;
  bind(handle, "curl_global_init", global_init, missing);
  if (!missing.empty()) throw Error("libcurl failed to load: no " + missing);
  global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

}  // namespace

const CurlLibrary& libcurl() {
  static const CurlLibrary lib = load();
  return lib;
}

}  // namespace tallow::net
