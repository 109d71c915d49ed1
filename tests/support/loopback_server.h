#pragma once
// An HTTP server on 127.0.0.1 for network tests: handlers are set on server(), then start() binds
// a free port and serves on a thread of its own until the object goes away. Requests to it need
// TALLOWMERE_ALLOW_LOOPBACK_FETCH=1, which the object sets for its lifetime.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/scoped_env.h"

namespace tallow::testing {

class LoopbackServer {
 public:
  LoopbackServer() : allow_("TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1") {
    server_.set_keep_alive_max_count(1);
  }
  ~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& server() { return server_; }
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  ScopedEnv allow_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tallow::testing
