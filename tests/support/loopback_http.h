#pragma once
// An HTTP server on 127.0.0.1 for tests, on a free port, serving until the object goes away.
// Handlers are cpp-httplib's; `dead_loopback_url` names a port nothing listens on.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tallow::testing {

class LoopbackHttp {
 public:
  LoopbackHttp() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackHttp() {
    server_.stop();
    thread_.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback address whose port was free a moment ago: connecting to it is refused.
inline std::string dead_loopback_url(const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

// Sends `pieces` as a chunked body (no declared length), pausing `pause` before each.
inline void serve_in_pieces(httplib::Response& res, std::vector<std::string> pieces,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                            std::string type = "application/octet-stream") {
  res.set_chunked_content_provider(
      type, [pieces = std::move(pieces), pause, next = std::size_t{0}](
                std::size_t, httplib::DataSink& sink) mutable {
        if (next == pieces.size()) {
          sink.done();
          return true;
        }
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        const std::string& piece = pieces[next++];
        return sink.write(piece.data(), piece.size());
      });
}

}  // namespace tallow::testing
