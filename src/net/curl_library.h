#pragma once
// libcurl, loaded on first use instead of at start: with the TLS, LDAP, SSH and RTMP libraries it
// brings it is a large part of the program's loading time before main, and the interface's first
// screen makes no transfer. Only its headers are compiled in; every call goes through this
// table, so the build's link step shows that no caller reaches the library directly.
#include <curl/curl.h>

namespace tallow::net {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
};

// The library, loaded and globally initialised once for the process. Throws Error when it cannot
// be loaded or lacks an entry point; the next call tries again.
const CurlLibrary& libcurl();

}  // namespace tallow::net
