/*
 * Opens libcurl at run time and fills a table of function pointers for making transfers. The first
 * call to libcurl() runs load(), which opens the library, binds each entry point and calls curl's
 * global initialisation before the table is handed out. Later calls return the same table.
 */
#include "net/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "base/error.h"
#include "base/shared_library.h"

namespace tallow::net {

namespace {

// The name every libcurl since 7.16 has kept.
constexpr const char* kLibraryFile = "libcurl.so.4";

CurlLibrary load() {
  // Kept for the life of the process: transfers may run on any thread at any time.
  void* handle = ::dlopen(kLibraryFile, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) throw Error(std::string("libcurl failed to load: ") + ::dlerror());
  CurlLibrary lib{};
  std::string missing;
  // Failures collect in missing, so one check after the last binding covers the whole table. A new
  // entry point needs both a member in CurlLibrary and a line here.
  base::bind_symbol(handle, "curl_easy_init", lib.easy_init, missing);
  base::bind_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  base::bind_symbol(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  base::bind_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  base::bind_symbol(handle, "curl_easy_perform", lib.easy_perform, missing);
  base::bind_symbol(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  base::bind_symbol(handle, "curl_slist_append", lib.slist_append, missing);
  base::bind_symbol(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  base::bind_symbol(handle, "curl_url", lib.url, missing);
  base::bind_symbol(handle, "curl_url_set", lib.url_set, missing);
  base::bind_symbol(handle, "curl_url_get", lib.url_get, missing);
  base::bind_symbol(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  base::bind_symbol(handle, "curl_free", lib.free, missing);
  base::bind_symbol(handle, "curl_multi_init", lib.multi_init, missing);
  base::bind_symbol(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  base::bind_symbol(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  base::bind_symbol(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  base::bind_symbol(handle, "curl_multi_perform", lib.multi_perform, missing);
  base::bind_symbol(handle, "curl_multi_poll", lib.multi_poll, missing);
  base::bind_symbol(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  base::bind_symbol(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  // Kept out of the table because it is called just once, below.
  decltype(&::curl_global_init) global_init = nullptr;
  base::bind_symbol(handle, "curl_global_init", global_init, missing);
  // Must come before the call below, which would go through a null pointer if the symbol was
  // absent.
  if (!missing.empty()) throw Error("libcurl failed to load: no " + missing);
  global_init(CURL_GLOBAL_DEFAULT);
  return lib;
}

}  // namespace

const CurlLibrary& libcurl() {
  // A function-local static is initialised by one thread while others wait; if load() throws, it
  // stays uninitialised.
  static const CurlLibrary lib = load();
  return lib;
}

}  // namespace tallow::net
