#pragma once
// The local AI gateway: the interface's model requests ("/api/ai/…" on its own origin), each
// relayed as one request to the vendor it names, in that vendor's protocol, and answered in the
// gateway's own format (a stream of {type, data} events, or JSON). Keys come with the request or
// from the core's key store, and leave only in the vendor's own authentication header; wherever a
// vendor's error repeats the key, its masked form is written instead.
//
// Hosts (the window's app scheme, the test host) decide first whether a request comes from the
// interface's own top frame; the gateway itself trusts every request it is given.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"

namespace tallow::ai_gateway {

inline constexpr std::string_view kGatewayPathPrefix = "/api/ai/";

// Whether the path of a request of the interface's origin belongs to the gateway.
bool is_gateway_path(std::string_view path) noexcept;

// Where the gateway writes its answer; a host streams each piece to the page as it comes.
class GatewayOutput {
 public:
  virtual ~GatewayOutput() = default;
  // Once, before any piece of the body.
  virtual void begin(int status, std::string_view content_type) = 0;
  // A piece of the body; false when the page's request has ended, and the gateway stops.
  virtual bool write(std::string_view bytes) = 0;
};

struct GatewayRequest {
  std::string_view method;
  std::string_view path;  // "/api/ai/chat-stream", …
  std::string_view body;
  // The stored key of a vendor id for a request of that vendor type to that base URL; none when it
  // has none for the URL's origin or no profile is active.
  std::function<std::optional<std::string>(std::string_view vendor_id, std::string_view vendor_type,
                                           std::string_view base_url)>
      stored_key;
  // Set by the host when the page's request ends: the vendor transfer then ends at once.
  net::CancelFlag* cancel = nullptr;
  // The host's string behind `body`, when it gives it up: emptied once the body has been read, so
  // a large request is not held a second time while the vendor's body is written. May be null.
  std::string* body_owner = nullptr;
};

// Answers one request: 405 for a method other than POST, 404 for an unknown path, 400 for a
// refusal before any vendor request, 413 for a body above the vendor type's limit, the vendor's
// status for its failures, 502/504 for network failures and time-outs, 501 for what is not
// mapped, each with {"error": text}. Never throws: a failure of its own becomes a 500 answer, or
// ends a stream that has begun with an "error" event.
void serve_gateway(const GatewayRequest& request, GatewayOutput& out) noexcept;

// The answer of a host to a request that is not the interface's own: 403 and this body.
inline constexpr int kForbiddenStatus = 403;
std::string forbidden_body();

// The largest request body of a vendor type, in bytes (1 MiB for a type not in the catalogue).
std::size_t largest_request_body(std::string_view vendor_type) noexcept;

// The default address of a vendor type in the interface's catalogue; none for a type without one.
std::optional<std::string_view> catalogue_base_url(std::string_view vendor_type) noexcept;

}  // namespace tallow::ai_gateway
