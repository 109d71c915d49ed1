/*
 * Runs the AI key commands and the AI gateway end to end through a Testhost, with loopback servers
 * in the place of vendors. Each test starts its own host and has to switch to a data profile
 * before a key can be stored, because the key commands refuse without one. The gateway tests store
 * a key through ai_vendor_key_set, send requests that name only its vendorId, and then read what
 * arrived at HeldVendor or SeenRequests. Both servers keep their records behind a mutex, since
 * handlers write them while the test reads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_http.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::LoopbackHttp;
using tallow::testing::Testhost;
using ::testing::HasSubstr;

// Long and distinctive, so that a search through files or recorded requests cannot match by
// chance. Its first and last four characters are the ones the masked form shows.
constexpr const char* kKey = "sk-secret-0123456789abcdef";

// Cuts the path out of the reply by position, without parsing JSON: 20 characters of prefix go,
// then the closing quote and brace. For {"ok":true,"value":"/d"}, 24 characters long, substr(20,
// 2) gives /d. It expects an ok reply and a path without characters that JSON escapes.
std::string profile_dir(Testhost& host) {
  const std::string reply = host.invoke("get_data_root");
  const std::string prefix = R"({"ok":true,"value":")";
  return reply.substr(prefix.size(), reply.size() - prefix.size() - 2);
}

// Whether any file under `dir` holds `text`.
bool any_file_holds(const std::filesystem::path& dir, const std::string& text) {
  // The iterator throws when the directory does not exist, so a wrong path cannot pass for "no
  // file holds the text".
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    // Binary mode and one read of the whole content keep the bytes as stored and leave no read
    // boundary that could split a match.
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(in), {});
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(TesthostAiTest, KeyCommandsStoreSealedKeysAndAnswerTheirStatus) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  // These two calls must stay ahead of the profile switch: with no profile active, even
  // well-formed arguments get the refusal to log in first.
  EXPECT_EQ(host.invoke("ai_vendor_key_set",
                        R"({"vendorId":"v1","apiKey":"k","baseUrl":"https://a.test"})"),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  EXPECT_EQ(host.invoke("ai_vendor_key_status", R"({"vendorIds":["v1"]})"),
            R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              HasSubstr(R"("ok":true)"));

  // The mask is the first four characters, eight bullets and the last four. The key has 26
  // characters, so the bullets do not give its length away.
  EXPECT_EQ(host.invoke("ai_vendor_key_set", R"({"vendorId":"v1","apiKey":")" + std::string(kKey) +
                                                 R"(","baseUrl":"https://api.openai.com/v1"})"),
            R"({"ok":true,"value":{"vendorId":"v1","hasKey":true,"masked":"sk-s••••••••cdef"}})");
  // Four characters from each end would show the whole of an eight-character key, so it is masked
  // completely.
  EXPECT_EQ(
      host.invoke("ai_vendor_key_set",
                  R"({"vendorId":"short","apiKey":"12345678","baseUrl":"http://127.0.0.1:1/v1"})"),
      R"({"ok":true,"value":{"vendorId":"short","hasKey":true,"masked":"••••••••"}})");
  // The answer keeps the order of the ids asked for, and an id without a key gets an entry of its
  // own instead of an error.
  EXPECT_EQ(host.invoke("ai_vendor_key_status", R"({"vendorIds":["none","v1","short"]})"),
            R"({"ok":true,"value":[{"vendorId":"none","hasKey":false,"masked":"未设置"},)"
            R"({"vendorId":"v1","hasKey":true,"masked":"sk-s••••••••cdef"},)"
            R"({"vendorId":"short","hasKey":true,"masked":"••••••••"}]})");
  // An empty apiKey removes the stored key and needs no baseUrl, whereas setting a real key
  // without one is refused in the table below.
  EXPECT_EQ(host.invoke("ai_vendor_key_set", R"({"vendorId":"short","apiKey":""})"),
            R"({"ok":true,"value":{"vendorId":"short","hasKey":false,"masked":"未设置"}})");

  // The rows also fix the order of the checks: a/b has no baseUrl either, yet the id error is the
  // one reported. In the last row one overlong id refuses the whole status call, although "ok"
  // beside it is valid.
  const struct {
    const char* command;
    std::string args;
    std::string reply;
  } refused[] = {
      {"ai_vendor_key_set", R"({"vendorId":"a/b","apiKey":"k"})",
       R"({"ok":false,"error":"无效的 vendorId: a/b"})"},
      {"ai_vendor_key_set", R"({"vendorId":"","apiKey":"k"})",
       R"({"ok":false,"error":"无效的 vendorId: "})"},
      {"ai_vendor_key_set", R"({"vendorId":"v2","apiKey":"k"})",
       R"({"ok":false,"error":"baseUrl 未填写"})"},
      {"ai_vendor_key_set", R"({"vendorId":"v2","apiKey":"k","baseUrl":"file:///etc"})",
       R"({"ok":false,"error":"baseUrl 只支持 http/https: file:///etc"})"},
      {"ai_vendor_key_status", R"({"vendorIds":["ok",")" + std::string(129, 'x') + R"("]})",
       R"({"ok":false,"error":"无效的 vendorId: )" + std::string(129, 'x') + R"("})"},
  };
  for (const auto& c : refused) EXPECT_EQ(host.invoke(c.command, c.args), c.reply) << c.args;

  // Nothing on disk holds the key in the clear.
  EXPECT_FALSE(any_file_holds(host.xdg_data_home(), kKey));
  // Shows that keys really were written, so the search above did not pass just because there was
  // nothing to find. The key of v1 is still stored here; only that of "short" was removed.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(profile_dir(host)) / "ai-vendor-keys.json"));
}

// A vendor that streams one delta and then writes comments until the gateway's connection closes,
// which it reports.
class HeldVendor {
 public:
  HeldVendor() {
    // The route is /v1/chat/completions while base() ends in /v1, so the gateway has to append the
    // rest of the path to the base URL it is given.
    http_.server().Post(R"(/v1/chat/completions)", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
      {
        // Copied under the mutex because authorization() reads it from the test's thread.
        std::lock_guard lock(mutex_);
        authorization_ = req.get_header_value("Authorization");
      }
      // httplib calls the provider again for as long as it returns true. The sent flag lives in
      // the mutable lambda, so each response begins with the delta and goes on with ": wait"
      // lines, which are comments in an event stream and carry no event.
      res.set_chunked_content_provider(
          "text/event-stream", [this, sent = false](std::size_t, httplib::DataSink& sink) mutable {
            const std::string piece =
                sent ? std::string(": wait\n\n")
                     : std::string(R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n");
            sent = true;
            // A failed write is how this side learns that the gateway has hung up, which is why it
            // keeps writing after the delta. Returning false ends the response.
            if (!sink.write(piece.data(), piece.size())) {
              // Setting the flag under the mutex keeps wait_closed from missing the notification
              // between its check of closed_ and its going to sleep.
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
  // Returns true at once if the connection closed before the call, and false if it is still open
  // after 30 seconds. The predicate also covers spurious wakeups.
  bool wait_closed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_; });
  }
  // Empty until a request has arrived. The copy is made before the lock is released.
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }

 private:
  LoopbackHttp http_;
  // Guards closed_ and authorization_, which the handler writes and the test reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::string authorization_;
};

TEST(TesthostAiTest, TheGatewayIsServedBehindTheTokenAndAStoppedStreamEndsTheVendorRequest) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              HasSubstr(R"("ok":true)"));
  HeldVendor vendor;
  ASSERT_THAT(
      host.invoke("ai_vendor_key_set", R"({"vendorId":"v1","apiKey":")" + std::string(kKey) +
                                           R"(","baseUrl":")" + vendor.base() + R"("})"),
      HasSubstr(R"("ok":true)"));
  auto cli = host.client();

  // Sent without host.auth(), so the refusal comes from the missing token. The requests after it
  // carry the token, which lets the method, path and size checks answer instead.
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
  // The gateway's own refusal of a body above its vendor type's limit reaches the page as written.
  const std::string large =
      R"({"vendorType":"no-such-type","pad":")" + std::string(2 << 20, 'a') + "\"}";
  // The padding alone is 2 << 20 = 2097152 bytes, twice the limit of 1048576. The vendor type is
  // unknown as well, but the size is what gets reported, with the exact length of the body.
  auto too_large = cli.Post("/api/ai/chat", host.auth(), large, "application/json");
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 413);
  EXPECT_EQ(too_large->body, R"({"error":"request body too large: )" +
                                 std::to_string(large.size()) + R"( > 1048576 bytes"})");

  // Built by hand so that a content_receiver can be attached, which sees the answer piece by piece
  // while the stream is still open.
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/ai/chat-stream";
  req.headers = host.auth();
  req.headers.emplace("Content-Type", "application/json");
  // No apiKey is sent, so the gateway has to find the key by vendorId. The baseUrl is the one the
  // key was stored with.
  req.body = R"({"vendorType":"custom","vendorId":"v1","baseUrl":")" + vendor.base() +
             R"(","model":"m","messages":[{"role":"user","content":"hi"}]})";
  std::string received;
  // An event may arrive in several pieces, so the search for the closing blank line runs over
  // everything received so far. Returning false makes httplib abandon the request.
  req.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    received.append(data, size);
    return received.find("\n\n") == std::string::npos;  // the first event, then the page stops
  };
  auto cli2 = host.client();
  // The result is not checked because a receiver that stops early makes send report a failure. The
  // text received and the vendor's side tell whether it worked.
  cli2.send(req);
  // The vendor's delta comes out in the gateway's own event form, not as the vendor's JSON.
  EXPECT_EQ(received, "data: {\"data\":\"a\",\"type\":\"content\"}\n\n");
  // The close has to pass from the page's connection through the gateway to the vendor, which
  // takes time, hence a wait and not a plain check.
  EXPECT_TRUE(vendor.wait_closed());
  EXPECT_EQ(vendor.authorization(), std::string("Bearer ") + kKey);
}

// A loopback server that answers every request and keeps everything it was sent, to show which
// requests carried a key.
class SeenRequests {
 public:
  SeenRequests() {
    // Target, body and headers all go into one string, so a key is found wherever it was put.
    // Headers are written as "name: value", the form the test below searches for.
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::string all = req.method + " " + req.target + "\n" + req.body;
      for (const auto& [name, value] : req.headers) all += "\n" + name + ": " + value;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(all));
      }
      res.set_content("{}", "application/json");
    };
    http_.server().Post(".*", record);
    http_.server().Get(".*", record);
  }
  int port() const { return http_.port(); }
  // What came since the last call.
  std::vector<std::string> take() {
    // Emptying the list in the same locked step means each request is counted in exactly one take.
    // The checks for a single request depend on that.
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  LoopbackHttp http_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(TesthostAiTest, AStoredKeyGoesOnlyToTheOriginItWasStoredFor) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              HasSubstr(R"("ok":true)"));
  SeenRequests own;    // the vendor's address
  SeenRequests other;  // an address a request names instead
  const std::string own_port = std::to_string(own.port());
  const std::string other_port = std::to_string(other.port());
  ASSERT_THAT(host.invoke("ai_vendor_key_set",
                          R"({"vendorId":"v1","apiKey":")" + std::string(kKey) +
                              R"(","baseUrl":"http://127.0.0.1:)" + own_port + R"(/v1"})"),
              HasSubstr(R"("ok":true)"));
  auto cli = host.client();
  // The stored key is looked up when typed is left empty. The ASSERT inside returns from this
  // lambda only, not from the test; the callers' checks on the recorded requests then show the
  // failure.
  const auto gateway = [&](const std::string& path, const std::string& type,
                           const std::string& base_url, const std::string& typed = "") {
    const std::string body = R"({"vendorType":")" + type + R"(","vendorId":"v1","baseUrl":")" +
                             base_url + R"(","apiKey":")" + typed +
                             R"(","model":"m","messages":[{"role":"user","content":"hi"}]})";
    auto res = cli.Post(path.c_str(), host.auth(), body, "application/json");
    ASSERT_TRUE(res) << path << " " << base_url;
  };
  const auto holds_key = [](const std::vector<std::string>& seen, const std::string& key) {
    for (const std::string& s : seen) {
      if (s.find(key) != std::string::npos) return true;
    }
    return false;
  };

  // These all lead to the other server. In the last one, everything before the @ is user
  // information, so the vendor's own host and port there are only a name and password, and the
  // real host is the one after it.
  const std::string elsewhere[] = {
      "http://127.0.0.1:" + other_port + "/v1",
      "HTTP://127.0.0.1:" + other_port + "/v1",
      "http://0.0.0.0:" + other_port + "/v1",
      "http://[::ffff:127.0.0.1]:" + other_port + "/v1",
      "http://localhost:" + other_port + "/v1",
      "http://127.0.0.1:" + own_port + "@127.0.0.1:" + other_port + "/v1",
  };
  // The vendor's own server, named by another origin.
  const std::string own_elsewhere[] = {
      "http://0.0.0.0:" + own_port + "/v1",
      "http://[::ffff:127.0.0.1]:" + own_port + "/v1",
      "http://localhost:" + own_port + "/v1",
  };
  // Each of the six pairs of type and path sends eleven requests: six elsewhere, three to the
  // vendor's server under another host, one to its own origin and one with a typed key, 66 in all.
  for (const char* type : {"openai", "anthropic", "google"}) {
    for (const char* path : {"/api/ai/chat", "/api/ai/models"}) {
      for (const std::string& url : elsewhere) {
        gateway(path, type, url);
        // The count of one matters as much as the missing key: if no request had arrived,
        // holds_key would be false for an empty list.
        const std::vector<std::string> seen = other.take();
        EXPECT_EQ(seen.size(), 1u) << type << " " << path << " " << url;
        EXPECT_FALSE(holds_key(seen, kKey)) << type << " " << path << " " << url;
      }
      // These reach the very server the key belongs to, and the key is still withheld: the host as
      // written decides, not the machine it leads to.
      for (const std::string& url : own_elsewhere) {
        gateway(path, type, url);
        const std::vector<std::string> seen = own.take();
        EXPECT_EQ(seen.size(), 1u) << type << " " << path << " " << url;
        EXPECT_FALSE(holds_key(seen, kKey)) << type << " " << path << " " << url;
      }
      // Its own origin, however written, gets it in the vendor's header.
      gateway(path, type, "HTTP://127.0.0.1:" + own_port + "/v1/");
      // An upper-case scheme and a trailing slash do not make it another origin.
      const std::vector<std::string> seen = own.take();
      // An ASSERT, because seen[0] is read below.
      ASSERT_EQ(seen.size(), 1u) << type << " " << path;
      const std::string header = std::string(type) == "openai"      ? "Authorization: Bearer "
                                 : std::string(type) == "anthropic" ? "x-api-key: "
                                                                    : "x-goog-api-key: ";
      // Searching for the header name and the key as one string proves that the key sits in that
      // header and not just somewhere in the request.
      EXPECT_TRUE(holds_key(seen, header + kKey)) << type << " " << path << "\n" << seen[0];
      // A key typed into the request is used as given, wherever it goes.
      gateway(path, type, "http://127.0.0.1:" + other_port + "/v1", "typed-key-0123456789");
      EXPECT_TRUE(holds_key(other.take(), header + "typed-key-0123456789")) << type << " " << path;
    }
  }
  // The typed requests come after the last take from this server in each round. A stray one would
  // upset the next round's count, and this line covers the final round.
  EXPECT_TRUE(own.take().empty());
}

}  // namespace
