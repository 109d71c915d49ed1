#pragma once
// The app scheme's "/api/ai/" paths: requests of the interface's own top frame go to the core's AI
// gateway, streamed; any other request is refused with 403 and reaches no vendor.
#include <memory>

#include "platform/host.h"

namespace tallow::app {
class App;
}

namespace tallow::desktop {

// Answers one request on the stream; the page going away ends the vendor request at once. Never
// throws.
void serve_gateway_request(app::App& app, platform::SchemeRequest request,
                           std::shared_ptr<platform::SchemeStream> stream) noexcept;

// Registers serve_gateway_request for the gateway's paths.
void route_gateway(app::App& app, platform::Host& host);

}  // namespace tallow::desktop
