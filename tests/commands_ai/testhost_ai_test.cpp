#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "support/loopback_http.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::LoopbackHttp;
using tallow::testing::Testhost;
using ::testing::HasSubstr;

constexpr const char* kKey = "sk-secret-0123456789abcdef";

std::string profile_dir(Testhost& host) {
  const std::string reply = host.invoke("get_data_root");
  const std::string prefix = R"({"ok":true,"value":")";
  return reply.substr(prefix.size(), reply.size() - prefix.size() - 2);
}

// Whether any file under `dir` holds `text`.
bool any_file_holds(const std::filesystem::path& dir, const std::string& text) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(in), {});
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(TesthostAiTest, KeyCommandsStoreSealedKeysAndAnswerTheirStatus) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  EXPECT_EQ(host.invoke("ai_vendor_key_set", R"({"vendorId":"v1","apiKey":"k"})"),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  EXPECT_EQ(host.invoke("ai_vendor_key_status", R"({"vendorIds":["v1"]})"),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              HasSubstr(R"("ok":true)"));

  EXPECT_EQ(host.invoke("ai_vendor_key_set", R"({"vendorId":"v1","apiKey":")" + std::string(kKey) + R"("})"),
            R"({"ok":true,"value":{"vendorId":"v1","hasKey":true,"masked":"sk-s••••••••cdef"}})");
  EXPECT_EQ(host.invoke("ai_vendor_key_set", R"({"vendorId":"short","apiKey":"12345678"})"),
            R"({"ok":true,"value":{"vendorId":"short","hasKey":true,"masked":"••••••••"}})");
  EXPECT_EQ(host.invoke("ai_vendor_key_status", R"({"vendorIds":["none","v1","short"]})"),
            R"({"ok":true,"value":[{"vendorId":"none","hasKey":false,"masked":"未设置"},)"
            R"({"vendorId":"v1","hasKey":true,"masked":"sk-s••••••••cdef"},)"
            R"({"vendorId":"short","hasKey":true,"masked":"••••••••"}]})");
  EXPECT_EQ(host.invoke("ai_vendor_key_set", R"({"vendorId":"short","apiKey":""})"),
            R"({"ok":true,"value":{"vendorId":"short","hasKey":false,"masked":"未设置"}})");

  const struct {
    const char* command;
    std::string args;
    std::string reply;
  } refused[] = {
      {"ai_vendor_key_set", R"({"vendorId":"a/b","apiKey":"k"})",
       R"({"ok":false,"error":"无效的 vendorId: a/b"})"},
      {"ai_vendor_key_set", R"({"vendorId":"","apiKey":"k"})",
       R"({"ok":false,"error":"无效的 vendorId: "})"},
      {"ai_vendor_key_status", R"({"vendorIds":["ok",")" + std::string(129, 'x') + R"("]})",
       R"({"ok":false,"error":"无效的 vendorId: )" + std::string(129, 'x') + R"("})"},
  };
  for (const auto& c : refused) EXPECT_EQ(host.invoke(c.command, c.args), c.reply) << c.args;

  // Nothing on disk holds the key in the clear.
  EXPECT_FALSE(any_file_holds(host.xdg_data_home(), kKey));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(profile_dir(host)) / "ai-vendor-keys.json"));
}

// A vendor that streams one delta and then writes comments until the gateway's connection closes,
// which it reports.
class HeldVendor {
 public:
  HeldVendor() {
    http_.server().Post(R"(/v1/chat/completions)", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        authorization_ = req.get_header_value("Authorization");
      }
      res.set_chunked_content_provider(
          "text/event-stream", [this, sent = false](std::size_t, httplib::DataSink& sink) mutable {
            const std::string piece =
                sent ? std::string(": wait\n\n")
                     : std::string(R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n");
            sent = true;
            if (!sink.write(piece.data(), piece.size())) {
              std::lock_guard lock(mutex_);
              closed_ = true;
              changed_.notify_all();
              return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // pacing, not a wait
            return true;
          });
    });
  }
  std::string base() const { return http_.url("/v1"); }
  bool wait_closed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_; });
  }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }

 private:
  LoopbackHttp http_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::string authorization_;
};

TEST(TesthostAiTest, TheGatewayIsServedBehindTheTokenAndAStoppedStreamEndsTheVendorRequest) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              HasSubstr(R"("ok":true)"));
  ASSERT_THAT(host.invoke("ai_vendor_key_set", R"({"vendorId":"v1","apiKey":")" + std::string(kKey) + R"("})"),
              HasSubstr(R"("ok":true)"));
  auto cli = host.client();

  auto foreign = cli.Post("/api/ai/chat", "{}", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, R"({"error":"AI 网关只接受本程序界面的请求"})");
  auto get = cli.Get("/api/ai/chat", host.auth());
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, R"({"error":"AI 网关只接受 POST 请求"})");
  auto unknown = cli.Post("/api/ai/nope", host.auth(), "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, R"({"error":"未知的 AI 网关路径: /api/ai/nope"})");

  HeldVendor vendor;
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/ai/chat-stream";
  req.headers = host.auth();
  req.headers.emplace("Content-Type", "application/json");
  req.body = R"({"vendorType":"custom","vendorId":"v1","baseUrl":")" + vendor.base() +
             R"(","model":"m","messages":[{"role":"user","content":"hi"}]})";
  std::string received;
  req.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    received.append(data, size);
    return received.find("\n\n") == std::string::npos;  // the first event, then the page stops
  };
  auto cli2 = host.client();
  cli2.send(req);
  EXPECT_EQ(received, "data: {\"data\":\"a\",\"type\":\"content\"}\n\n");
  EXPECT_TRUE(vendor.wait_closed());
  EXPECT_EQ(vendor.authorization(), std::string("Bearer ") + kKey);
}

}  // namespace
