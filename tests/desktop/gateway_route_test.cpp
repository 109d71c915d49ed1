/*
 * Sends scheme requests through a FakeHost to the routes that route_gateway installs, and reads
 * the status and body from the stream it returns. A path outside the gateway yields no stream,
 * while a refused request yields one with a JSON error. The second test uses a local HTTP server
 * as the vendor and holds back its answer, so that the page surely leaves first.
 */
#include "desktop/gateway_route.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "app/app.h"
#include "platform/fake/fake_host.h"
#include "support/loopback_http.h"

namespace tallow::desktop {
namespace {

using platform::FakeHost;
using platform::SchemeRequest;

SchemeRequest gateway_request(std::string path, std::string body, bool from_interface) {
  SchemeRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.body = std::move(body);
  r.from_interface = from_interface;
  return r;
}

TEST(GatewayRoute, OnlyTheInterfacesOwnRequestsReachTheGateway) {
  app::App app({.async_threads = 1});
  FakeHost host;
  route_gateway(app, host);
  EXPECT_EQ(host.request_app_scheme_stream(gateway_request("/index.html", "", true)), nullptr);

  auto foreign = host.request_app_scheme_stream(gateway_request("/api/ai/chat", "{}", false));
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(foreign->wait_body(), R"({"error":"AI 网关只接受本程序界面的请求"})");
  EXPECT_EQ(foreign->status(), 403);

  auto unknown = host.request_app_scheme_stream(gateway_request("/api/ai/nope", "{}", true));
  EXPECT_EQ(unknown->wait_body(), R"({"error":"未知的 AI 网关路径: /api/ai/nope"})");
  EXPECT_EQ(unknown->status(), 404);
}

TEST(GatewayRoute, APageThatGoesAwayEndsTheVendorRequestBeforeItsFirstByte) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
  testing::LoopbackHttp vendor;
  // The handler stays here until the test sets released, so no byte of the answer can arrive
  // early.
  vendor.server().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    res.set_content("{}", "application/json");
  });
  app::App app({.async_threads = 1});
  FakeHost host;
  route_gateway(app, host);
  auto stream = host.request_app_scheme_stream(gateway_request(
      "/api/ai/chat-stream",
      R"({"vendorType":"ollama","baseUrl":")" + vendor.url("/v1") +
          R"(","model":"m","messages":[{"role":"user","content":"hi"}]})",
      true));
  {
    std::unique_lock lock(mutex);
    // Waits until the request has reached the vendor; otherwise the page might leave before
    // anything was sent.
    changed.wait(lock, [&] { return entered; });
  }
  stream->go_away();
  EXPECT_EQ(stream->wait_body(), "");  // the handler let go while the vendor still holds
  EXPECT_EQ(stream->status(), 0);
  // Lets the vendor's handler finish, without which its server could not shut down. This guard is
  // destroyed before the server, so the waiting handler can take the mutex.
  std::lock_guard lock(mutex);
  released = true;
  changed.notify_all();
}

}  // namespace
}  // namespace tallow::desktop
