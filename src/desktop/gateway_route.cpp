/*
 * Connects the app scheme's gateway paths to the AI gateway. A request from outside the interface
 * gets the forbidden answer and goes no further. One from the interface is handed on with its
 * method, path and body, a callback that looks up the active profile's vendor key, and a cancel
 * flag, and the gateway's output passes to the page's stream through a small adapter.
 */
#include "desktop/gateway_route.h"

#include <string>
#include <utility>

#include "ai_gateway/gateway.h"
#include "ai_gateway/vendor_keys.h"
#include "app/app.h"
#include "net/http.h"

namespace tallow::desktop {
namespace {

class StreamOutput final : public ai_gateway::GatewayOutput {
 public:
  explicit StreamOutput(platform::SchemeStream& stream) : stream_(stream) {}
  void begin(int status, std::string_view content_type) override {
    stream_.begin(status, content_type);
  }
  bool write(std::string_view bytes) override { return stream_.write(bytes); }

 private:
  platform::SchemeStream& stream_;
};

}  // namespace

void serve_gateway_request(app::App& app, platform::SchemeRequest request,
                           std::shared_ptr<platform::SchemeStream> stream) noexcept {
  try {
    if (!request.from_interface) {
      stream->begin(ai_gateway::kForbiddenStatus, "application/json; charset=utf-8");
      stream->write(ai_gateway::forbidden_body());
      return;
    }
    // Shared with the stream's callback, which may run after this function has returned. The
    // gateway gets only a raw pointer, which the local owner keeps valid during the call.
    auto cancel = std::make_shared<net::CancelFlag>();
    // Set before the gateway starts, so a page that leaves early can still cancel the request.
    stream->on_gone([cancel] { cancel->cancel(); });
    StreamOutput out(*stream);
    ai_gateway::GatewayRequest gateway{
        request.method,
        request.path,
        request.body,
        [&app](std::string_view vendor_id, std::string_view vendor_type,
               std::string_view base_url) {
          return ai_gateway::active_profile_key(app.state(), vendor_id, vendor_type, base_url);
        },
        cancel.get(),
        &request.body};
    ai_gateway::serve_gateway(gateway, out);
  } catch (const std::exception&) {
    // The stream ends with what it has; the page sees the answer break off.
  }
}

void route_gateway(app::App& app, platform::Host& host) {
  host.set_app_scheme_stream_handler(
      std::string(ai_gateway::kGatewayPathPrefix),
      [&app](platform::SchemeRequest request, std::shared_ptr<platform::SchemeStream> stream) {
        serve_gateway_request(app, std::move(request), std::move(stream));
      });
}

}  // namespace tallow::desktop
