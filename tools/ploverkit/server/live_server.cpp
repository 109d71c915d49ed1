/*
 * Serves the live preview over HTTP on the loopback address, with the content and decisions coming
 * from the LiveRoutes callbacks. Each request goes to `admit` first, and only an answer of 0 lets
 * it reach a page or the event stream. bind has to succeed before listen is called, and stop ends
 * listen.
 */
#include "server/live_server.h"

#include <httplib.h>
#include <sys/socket.h>

namespace tallow::ploverkit {
namespace {

// A missing header reads as an empty string. The token is optional instead, so a missing one
// differs from an empty "?token=".
LiveRequest request_of(const httplib::Request& req) {
  LiveRequest out;
  out.host = req.get_header_value("Host");
  out.authorization = req.get_header_value("Authorization");
  if (req.has_param("token")) out.token = req.get_param_value("token");
  out.origin = req.get_header_value("Origin");
  return out;
}

class HttpLiveServer final : public LiveServer {
 public:
  // The handlers capture `this`, so the object must stay at its address.
  explicit HttpLiveServer(const LiveRoutes& routes) : routes_(routes) {
    // The port is the server's alone: the library's default, SO_REUSEPORT, would let another
    // process bind the same port and be handed some of the viewers' connections, token included.
    server_.set_socket_options([](socket_t sock) {
      // SO_REUSEADDR lets a restarted server bind while connections of the previous one linger in
      // TIME_WAIT.
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Every request passes the admission before anything is routed.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (const int status = routes_.admit(request_of(req)); status != 0) {
        res.status = status;
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(routes_.page(), "text/html; charset=utf-8");
    });
    server_.Get("/content", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(routes_.content(), "text/html; charset=utf-8");
    });
    server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
      const LiveRequest request = request_of(req);
      // The unique_ptr becomes shared because both callbacks below hold the stream, and
      // std::function needs them copyable.
      std::shared_ptr<LiveEventStream> stream = routes_.events(request);
      if (!stream) return void(res.status = 403);
      // Vary keeps a cache from giving one origin's answer to another.
      if (!request.origin.empty()) {
        res.set_header("Access-Control-Allow-Origin", request.origin);
        res.set_header("Vary", "Origin");
      }
      res.set_header("Cache-Control", "no-store");
      // The stream goes with the response, so the viewer is counted out however it ends.
      res.set_chunked_content_provider(
          "text/event-stream",
          [stream](std::size_t, httplib::DataSink& sink) {
            // next() may wait, and holds a server thread meanwhile. An empty batch writes nothing
            // and returns true, so the library calls again; a failed write means that the viewer
            // is gone.
            const LiveEventStream::Batch batch = stream->next();
            for (const std::string& text : batch.texts)
              if (!sink.write(text.data(), text.size())) return false;
            if (batch.last) {
              sink.done();
              return false;
            }
            return true;
          },
          [stream](bool) mutable { stream.reset(); });
    });
  }

  bool bind(int port) override {
    // Port 0 would let the system choose a port, and one above 65535 does not fit in 16 bits.
    return port >= 1 && port <= 65535 && server_.bind_to_port("127.0.0.1", port);
  }
  void listen() override { server_.listen_after_bind(); }
  void stop() override { server_.stop(); }

 private:
  const LiveRoutes& routes_;
  httplib::Server server_;
};

}  // namespace
}  // namespace tallow::ploverkit

extern "C" __attribute__((visibility("default"))) tallow::ploverkit::LiveServer*
ploverkit_live_server(const tallow::ploverkit::LiveRoutes* routes) {
  return new tallow::ploverkit::HttpLiveServer(*routes);
}
