#pragma once
// The scripts the host places into pages.
//
// The interface's own pages (app scheme, top frame) get two: a bridge script in an isolated world,
// which alone can reach the message handler, and a page script that gives the page its IPC object
// (window.__TALLOW_IPC__) and hands requests to the isolated world through DOM events. Frames
// inside the page, and pages of any other origin, never see the handler.
//
// Child web views (outside pages) get one page script whose IPC object posts to the handler
// directly; the core treats everything from them as coming from a remote page.
//
// Wire form: request "<page URL>\n<command>\n<arguments JSON>"; reply "1<JSON value>" on success,
// "0<JSON value>" on failure.

#include <string_view>

namespace tallow::platform::gtk {

inline constexpr const char* kBridgeWorld = "tallow-bridge";
inline constexpr const char* kMessageHandler = "tallow";

// resources/bridge_scripts/interface_isolated.js.
extern const std::string_view kInterfaceIsolatedScript;
// Holds kGatewayTokenPlaceholder where the host writes this launch's gateway token: the page's IPC
// object carries it as `gatewayToken`, the value of the gateway header.
extern const char* const kInterfacePageScript;
inline constexpr const char* kGatewayTokenPlaceholder = "__TALLOW_GATEWAY_TOKEN__";
extern const char* const kRemotePageScript;

}  // namespace tallow::platform::gtk
