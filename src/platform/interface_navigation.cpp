/*
 * Decides by prefix and equality tests whether an address may load, and asks the caller's rule
 * only after the built-in ones fail.
 */
#include "platform/interface_navigation.h"

#include <string>

namespace tallow::platform {

bool interface_navigation_allowed(std::string_view url, const NavigationRule& also) {
  // Without the trailing slash, a host such as "localhostile" would match the prefix too.
  const std::string own = std::string(kInterfaceOrigin) + "/";
  if (url.starts_with(own) || url == kInterfaceOrigin) return true;
  if (url == "about:blank" || url == "about:srcdoc") return true;
  if (url.starts_with("blob:") && url.substr(5).starts_with(own)) return true;
  if (url.starts_with("data:")) return true;
  return also && also(url);
}

}  // namespace tallow::platform
