#pragma once
// The live preview's HTTP server. It lives in a module of its own, loaded beside the tool only by
// `watch`, because the HTTP library brings the TLS and compression libraries, whose loading and
// start-up would otherwise cost every run of the tool more than a one-cell edit of a large sheet.
// The module is built with the tool from the same sources, so the interface is plain C++.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallow::ploverkit {

// What the routes are told of a request.
struct LiveRequest {
  std::string host;                  // the Host header
  std::string authorization;         // the Authorization header
  std::optional<std::string> token;  // the "token" query parameter
  std::string origin;                // the Origin header
};

// One viewer's event stream, held while the viewer stays connected and destroyed when it leaves.
class LiveEventStream {
 public:
  virtual ~LiveEventStream() = default;
  struct Batch {
    std::vector<std::string> texts;  // sent in order
    bool last = false;               // the stream ends after them
  };
  // The next texts to send, waiting for them a while (an empty batch keeps the stream open).
  virtual Batch next() = 0;
};

struct LiveRoutes {
  // Asked first for every request: 0 serves it, anything else is the status it is refused with.
  std::function<int(const LiveRequest&)> admit;
  std::function<std::string()> page;     // GET /, text/html
  std::function<std::string()> content;  // GET /content, text/html
  // GET /events, text/event-stream: a viewer's stream, or none to refuse it with 403.
  std::function<std::unique_ptr<LiveEventStream>(const LiveRequest&)> events;
};

class LiveServer {
 public:
  virtual ~LiveServer() = default;
  // Binds 127.0.0.1:`port`; false when the port is in use or not allowed.
  virtual bool bind(int port) = 0;
  // Serves on the bound port until stop().
  virtual void listen() = 0;
  // Ends listen(); may be called from any thread.
  virtual void stop() = 0;
};

}  // namespace tallow::ploverkit

extern "C" {
// A server answering `routes`, which must outlive it; the caller deletes it.
tallow::ploverkit::LiveServer* ploverkit_live_server(const tallow::ploverkit::LiveRoutes* routes);
typedef tallow::ploverkit::LiveServer* (*PloverkitLiveServer)(
    const tallow::ploverkit::LiveRoutes*);
}

// The module's file name, looked for beside the running tool.
inline constexpr const char* kPloverkitLiveFile = "ploverkit-live.so";
inline constexpr const char* kPloverkitLiveEntry = "ploverkit_live_server";
