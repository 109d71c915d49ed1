#pragma once
// Where the interface's web view may navigate, in its top frame and in every frame of its pages
// (WebKit does not tell the two apart): the interface's own pages under the app scheme,
// about:blank and about:srcdoc, blob: addresses of the interface, data:, and whatever the
// program's own rule adds (the office tool's running live previews). Everything else is refused,
// so a stored page in a sandboxed frame cannot send itself, with a document's text in the address,
// to a server.
#include <functional>
#include <string_view>

namespace tallow::platform {

// The origin the app scheme serves the interface under.
inline constexpr std::string_view kInterfaceOrigin = "tallow://localhost";

using NavigationRule = std::function<bool(std::string_view url)>;

// Whether an interface web view may load `url`; `also` (may be empty) admits more addresses.
bool interface_navigation_allowed(std::string_view url, const NavigationRule& also);

}  // namespace tallow::platform
