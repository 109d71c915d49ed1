#include "ai_gateway/gateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway_support.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

using testing::FakeVendor;
using testing::RecordingPage;
using V = std::vector<std::string>;

using StoredKeys =
    std::function<std::optional<std::string>(std::string_view, std::string_view, std::string_view)>;

RecordingPage serve(std::string_view path, const std::string& body, StoredKeys keys = {},
                    std::string_view method = "POST") {
  RecordingPage page;
  GatewayRequest request{method, path, body, std::move(keys), nullptr};
  serve_gateway(request, page);
  EXPECT_EQ(page.begins, 1);
  return page;
}

std::string chat_body(const std::string& type, const std::string& base,
                      const std::string& extra = "") {
  return R"({"vendorType":")" + type + R"(","baseUrl":")" + base +
         R"(","apiKey":"sk-test-0123456789","model":"m1","messages":[{"role":"user","content":"hi"}])" +
         extra + "}";
}

void sse(httplib::Response& res, std::vector<std::string> events) {
  std::string all;
  for (auto& e : events) all += e;
  tallow::testing::serve_in_pieces(res, {all}, std::chrono::milliseconds(0), "text/event-stream");
}

TEST(Gateway, RefusesBeforeAnyVendorRequestWithItsTexts) {
  struct Case {
    std::string path, method, body;
    int status;
    std::string error;
  };
  const std::string big =
      R"({"vendorType":"openai","baseUrl":"http://127.0.0.1:9","model":"m","pad":")" +
      std::string(1024 * 1024, 'x') + "\"}";
  const Case cases[] = {
      {"/api/ai/chat", "GET", "", 405, "AI 网关只接受 POST 请求"},
      {"/api/ai/nope", "POST", "{}", 404, "未知的 AI 网关路径: /api/ai/nope"},
      {"/api/ai/chat", "POST", R"({"model":"m"})", 400, "baseUrl 未填写"},
      {"/api/ai/chat", "POST", R"({"baseUrl":"ftp://h/v1","model":"m"})", 400,
       "baseUrl 只支持 http/https: ftp://h/v1"},
      {"/api/ai/chat", "POST", R"({"baseUrl":"http://127.0.0.1:9/v1"})", 400, "model id 未指定"},
      {"/api/ai/chat-stream", "POST", R"({"baseUrl":"http://127.0.0.1:9/v1","model":"m","messages":[]})",
       400, "messages 不能为空"},
      {"/api/ai/chat", "POST", big, 413,
       "request body too large: " + std::to_string(big.size()) + " > 1048576 bytes"},
      {"/api/ai/video-generate", "POST", R"({"vendorType":"kling"})", 501,
       "AI 网关暂不支持 kling 的 /api/ai/video-generate 请求"},
      {"/api/ai/chat-stream", "POST", R"({"vendorType":"minimax","scene":"music"})", 501,
       "AI 网关暂不支持 minimax 的 /api/ai/chat-stream 请求"},
      {"/api/ai/tts", "POST", R"({"vendorType":"anthropic"})", 501,
       "AI 网关暂不支持 anthropic 的 /api/ai/tts 请求"},
      {"/api/ai/chat", "POST",
       R"({"baseUrl":"http://93.184.216.34/v1","model":"m","messages":[{"role":"user","content":"x"}]})",
       400, "baseUrl 访问公网地址必须使用 https: 93.184.216.34"},
      {"/api/ai/models", "POST", R"({"baseUrl":"http://127.0.0.1:9","vendorId":"../x"})", 400,
       "无效的 vendorId: ../x"},
      {"/api/ai/models", "POST", R"({"baseUrl":"http://127.0.0.1:9","apiKey":"a\nb"})", 400,
       "apiKey 含有控制字符"},
  };
  for (const Case& c : cases) {
    const RecordingPage page = serve(c.path, c.body, {}, c.method);
    EXPECT_EQ(page.status, c.status) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(page.error(), c.error) << c.path;
  }
}

TEST(Gateway, RelaysAChatCompletionsStreamWithReasoningAndParallelToolCalls) {
  FakeVendor vendor([](const httplib::Request&, httplib::Response& res) {
    sse(res, {
                 R"(data: {"choices":[{"delta":{"reasoning_content":"think"}}]})"
                 "\n\n",
                 "data: not json\n\n",
                 R"(data: {"choices":[{"delta":{"content":"Hel"}}]})"
                 "\n\n",
                 R"(data: {"choices":[{"delta":{"content":"lo"}}]})"
                 "\r\n\r\n",
                 R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"fs_list","arguments":"{\"p"}},{"index":1,"id":"c2","function":{"name":"fs_read","arguments":""}}]}}]})"
                 "\n\n",
                 R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\":1}"}}]}}]})"
                 "\n\n",
                 "data: [DONE]",  // the last event without its blank line
             });
  });
  const RecordingPage page =
      serve("/api/ai/chat-stream",
            chat_body("qwen", vendor.base(),
                      R"(,"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"a","reasoning_content":"old"}],)"
                      R"("tools":[{"type":"function","function":{"name":"fs_list"}}],"maxTokens":99,"modelRuntime":{"enableThinking":true})"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/event-stream");
  EXPECT_EQ(page.events(),
            (V{"reasoning:think", "content:Hel", "content:lo",
               R"(tool_calls:[{"function":{"arguments":"{\"p\":1}","name":"fs_list"},"id":"c1","type":"function"},)"
               R"({"function":{"arguments":"{}","name":"fs_read"},"id":"c2","type":"function"}])",
               "done"}));
  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test-0123456789");
  const json::Value sent = seen[0].json();
  EXPECT_TRUE(sent.find("stream")->as_bool());
  EXPECT_EQ(sent.find("max_tokens")->as_int(), 99);
  EXPECT_TRUE(sent.find("enable_thinking")->as_bool());
  EXPECT_EQ(sent.find("tools")->as_array().size(), 1u);
  // Reasoning goes back only when the model keeps it.
  EXPECT_EQ(sent.find("messages")->as_array()[1].find("reasoning_content"), nullptr);
}

TEST(Gateway, EndsStreamsThatBreakOffOrReportErrors) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    V expected;
  };
  const Case cases[] = {
      {"no end mark", {R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n"},
       {"content:a", "terminated:"}},
      {"an error chunk",
       {R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n",
        R"(data: {"error":{"message":"bad key sk-test-0123456789"}})" "\n\n",
        "data: [DONE]\n\n"},
       {"content:a", "error:bad key sk-t••••••••6789"}},
      {"index-less fragments after two slots",
       {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f"}},{"index":1,"id":"b","function":{"name":"g"}}]}}]})" "\n\n",
        R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"x"}}]}}]})" "\n\n",
        "data: [DONE]\n\n"},
       {"error:并行工具调用缺少可归属的 index"}},
  };
  for (const Case& c : cases) {
    FakeVendor vendor([&c](const httplib::Request&, httplib::Response& res) { sse(res, c.events); });
    EXPECT_EQ(serve("/api/ai/chat-stream", chat_body("custom", vendor.base())).events(), c.expected)
        << c.what;
  }
}

TEST(Gateway, AnswersVendorAndNetworkFailuresWithTheKeyMasked) {
  FakeVendor vendor([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/chat/completions") && req.body.find("\"m1\"") != std::string::npos) {
      res.status = 401;
      res.set_content(R"({"error":{"message":"Incorrect API key provided: sk-test-0123456789"}})",
                      "application/json");
    } else {
      res.status = 429;
      res.set_content("slow down", "text/plain");
    }
  });
  for (const char* path : {"/api/ai/chat", "/api/ai/chat-stream"}) {
    const RecordingPage page = serve(path, chat_body("openai", vendor.base()));
    EXPECT_EQ(page.status, 401) << path;
    EXPECT_EQ(page.error(), "HTTP 401: Incorrect API key provided: sk-t••••••••6789") << path;
    EXPECT_EQ(page.body.find("sk-test-0123456789"), std::string::npos);
  }
  const RecordingPage limited =
      serve("/api/ai/models", R"({"baseUrl":")" + vendor.base() + R"("})");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.error(), "HTTP 429: slow down");

  const RecordingPage dead = serve("/api/ai/chat", chat_body("ollama", tallow::testing::dead_loopback_url("/v1")));
  EXPECT_EQ(dead.status, 502);
  EXPECT_TRUE(dead.error().starts_with("network error: ")) << dead.error();
}

TEST(Gateway, UsesTheStoredKeyOfTheVendorWhenTheRequestHasNone) {
  FakeVendor vendor([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":"a"},{"id":"b"}]})", "application/json");
  });
  std::vector<std::string> asked;
  const auto keys = [&asked](std::string_view id, std::string_view type,
                             std::string_view base_url) -> std::optional<std::string> {
    asked.push_back(std::string(id) + " " + std::string(type) + " " + std::string(base_url));
    return std::string("stored-key-123");
  };
  const RecordingPage page =
      serve("/api/ai/models", R"({"baseUrl":")" + vendor.base() + R"(/","vendorId":"v1","apiKey":""})", keys);
  EXPECT_EQ(page.body, R"({"models":[{"id":"a"},{"id":"b"}]})");
  EXPECT_EQ(asked, V{"v1  " + vendor.base()});  // the address the request names
  // A key typed in the dialog but not stored yet goes first.
  serve("/api/ai/models", R"({"baseUrl":")" + vendor.base() + R"(","vendorId":"v1","apiKey":"typed"})", keys);
  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/models");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer stored-key-123");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer typed");
  EXPECT_EQ(asked.size(), 1u);
}

TEST(Gateway, AnswersAWholeChatAsJson) {
  FakeVendor vendor([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"choices":[{"message":{"content":null,"reasoning_content":"r","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":""}}]}}]})",
        "application/json");
  });
  const RecordingPage page = serve("/api/ai/chat", chat_body("deepseek", vendor.base()));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body,
            R"({"content":null,"reasoning_content":"r","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}]})");
  EXPECT_FALSE(vendor.seen()[0].json().find("stream")->as_bool());
}

// A host that gives its body up gets it emptied once read; what the gateway answers and sends
// is the same as for a body it keeps.
TEST(Gateway, LetsTheHostsBodyGoOnceParsed) {
  FakeVendor vendor([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"choices":[{"message":{"content":"ok"}}]})", "application/json");
  });
  const std::string original =
      chat_body("ollama", vendor.base()).substr(0, chat_body("ollama", vendor.base()).size() - 1) +
      R"(,"temperature":0.5})";
  const std::string big = chat_body("openai", vendor.base(), R"(,"pad":")" + std::string(1 << 20, 'p') + "\"");
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {original, 200, R"({"content":"ok"})"},
      {big, 413,
       R"({"error":"request body too large: )" + std::to_string(big.size()) + R"( > 1048576 bytes"})"},
  };
  for (const Case& c : cases) {
    std::string owned = c.body;
    RecordingPage page;
    GatewayRequest request{"POST", "/api/ai/chat", owned, {}, nullptr, &owned};
    serve_gateway(request, page);
    EXPECT_TRUE(owned.empty());
    EXPECT_EQ(page.status, c.status);
    EXPECT_EQ(page.body, c.answer);
  }
  ASSERT_EQ(vendor.seen().size(), 1u);
  const json::Value sent = vendor.seen()[0].json();
  EXPECT_EQ(sent.find("temperature")->as_double(), 0.5);
  EXPECT_EQ(json::write(*sent.find("messages")), R"([{"content":"hi","role":"user"}])");
}

TEST(Gateway, SpeaksTheMessagesProtocolToAnthropic) {
  FakeVendor vendor([](const httplib::Request&, httplib::Response& res) {
    sse(res, {
                 "event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
                 R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})" "\n\n",
                 R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"ok"}})" "\n\n",
                 R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t1","name":"f"}})" "\n\n",
                 R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})" "\n\n",
                 R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"2}"}})" "\n\n",
                 "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
             });
  });
  const std::string messages =
      R"(,"messages":[{"role":"system","content":"be brief"},)"
      R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBO"}}]},)"
      R"({"role":"assistant","content":"","tool_calls":[{"id":"t0","type":"function","function":{"name":"g","arguments":"{\"q\":1}"}}]},)"
      R"({"role":"tool","tool_call_id":"t0","content":"result"}],)"
      R"("tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object"}}}])";
  // The later "messages" key is the one read.
  const RecordingPage page = serve("/api/ai/chat-stream", chat_body("anthropic", vendor.base(), messages));
  EXPECT_EQ(page.events(),
            (V{"reasoning:hm", "content:ok",
               R"(tool_calls:[{"function":{"arguments":"{\"a\":2}","name":"f"},"id":"t1","type":"function"}])",
               "done"}));
  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), "sk-test-0123456789");
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].header("Authorization"), "");
  const json::Value sent = seen[0].json();
  EXPECT_EQ(sent.find("system")->as_string(), "be brief");
  const auto& msgs = sent.find("messages")->as_array();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(json::write(msgs[0]),
            R"({"content":[{"text":"look","type":"text"},)"
            R"({"source":{"data":"iVBO","media_type":"image/png","type":"base64"},"type":"image"}],"role":"user"})");
  EXPECT_EQ(json::write(msgs[1]),
            R"({"content":[{"id":"t0","input":{"q":1},"name":"g","type":"tool_use"}],"role":"assistant"})");
  EXPECT_EQ(json::write(msgs[2]),
            R"({"content":[{"content":"result","tool_use_id":"t0","type":"tool_result"}],"role":"user"})");
  EXPECT_EQ(json::write(*sent.find("tools")),
            R"([{"description":"d","input_schema":{"type":"object"},"name":"f"}])");
}

TEST(Gateway, SpeaksGenerateContentToGoogle) {
  FakeVendor vendor([](const httplib::Request&, httplib::Response& res) {
    sse(res, {
                 R"(data: {"candidates":[{"content":{"parts":[{"text":"pl","thought":true},{"text":"Hi"}]}}]})" "\n\n",
                 R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":1}}}]},"finishReason":"STOP"}]})" "\n\n",
             });
  });
  const RecordingPage page = serve("/api/ai/chat-stream", chat_body("google", vendor.base("/v1beta")));
  EXPECT_EQ(page.events(),
            (V{"reasoning:pl", "content:Hi",
               R"(tool_calls:[{"function":{"arguments":"{\"a\":1}","name":"f"},"id":"call_0","type":"function"}])",
               "done"}));
  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1beta/models/m1:streamGenerateContent");
  EXPECT_EQ(seen[0].query, "alt=sse;");
  EXPECT_EQ(seen[0].header("x-goog-api-key"), "sk-test-0123456789");
}

// The vendor sends one delta and then holds its stream until released.
struct HeldStream {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  void hold() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(Gateway, APageThatGoesAwayEndsTheVendorTransferAtOnce) {
  HeldStream held;
  FakeVendor vendor([&held](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&held, sent = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!sent) {
            sent = true;
            const std::string first = R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n";
            return sink.write(first.data(), first.size());
          }
          held.hold();
          return false;
        });
  });
  net::CancelFlag cancel;
  RecordingPage page(1, &cancel);  // gone after its first event
  const std::string body = chat_body("custom", vendor.base());
  GatewayRequest request{"POST", "/api/ai/chat-stream", body, {}, &cancel};
  serve_gateway(request, page);  // returns although the vendor still holds its stream
  held.release();
  EXPECT_EQ(page.events(), V{"content:a"});
}

// A vendor that stalls is ended by the page's own limits (with half a second of room), wherever
// it stalls; one that keeps sending what is not yet an event shows the page it is still answering.
TEST(Gateway, EndsAVendorThatStallsByThePagesLimits) {
  struct Case {
    const char* what;
    const char* path;
    const char* timeouts;
    int sent_before_stall;  // deltas sent before holding; -1: holds before its head
    int status;
    std::string starts_with;  // the error answer's, or the stream's last event's
  };
  const Case cases[] = {
      {"before the head", "/api/ai/chat-stream", R"({"connectMs":1000})", -1, 504,
       "timeout: no answer head within 1000 ms"},
      {"before the first byte", "/api/ai/chat-stream", R"({"firstByteMs":1000,"idleMs":1000})", 0, 200,
       "error:timeout: "},
      {"between deltas", "/api/ai/chat-stream", R"({"firstByteMs":1000,"idleMs":1000})", 1, 200, "error:timeout: "},
      {"a whole answer past its total", "/api/ai/chat", R"({"totalMs":1000})", -1, 504, "timeout: "},
  };
  for (const Case& c : cases) {
    HeldStream held;
    FakeVendor vendor([&held, &c](const httplib::Request&, httplib::Response& res) {
      if (c.sent_before_stall < 0) {
        held.hold();
        return;
      }
      res.set_chunked_content_provider(
          "text/event-stream", [&held, &c, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
            if (sent < c.sent_before_stall) {
              ++sent;
              const std::string delta = R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n";
              return sink.write(delta.data(), delta.size());
            }
            held.hold();
            return false;
          });
    });
    // Returns although the vendor still holds.
    const RecordingPage page = serve(c.path, chat_body("custom", vendor.base(), std::string(R"(,"timeouts":)") + c.timeouts));
    held.release();
    EXPECT_EQ(page.status, c.status) << c.what;
    const std::string last = c.status == 200 ? page.events().back() : page.error();
    EXPECT_TRUE(last.starts_with(c.starts_with)) << c.what << ": " << last;
  }
}

TEST(Gateway, ShowsThePageAVendorStillSendingToolArguments) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 4; ++i)
    pieces.push_back(std::string(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":")") +
                     (i == 0 ? "{" : i == 3 ? "}" : "") + R"("}}]}}]})" "\n\n");
  pieces.emplace_back("data: [DONE]\n\n");
  FakeVendor vendor([&pieces](const httplib::Request&, httplib::Response& res) {
    tallow::testing::serve_in_pieces(res, pieces, std::chrono::milliseconds(600), "text/event-stream");
  });
  const RecordingPage page = serve("/api/ai/chat-stream", chat_body("custom", vendor.base()));
  const V events = page.events();
  EXPECT_NE(std::find(events.begin(), events.end(), "progress"), events.end()) << page.body;
  EXPECT_EQ(events.back(), "done");
}

TEST(Gateway, MapsMediaPathsOntoTheChatCompletionsEndpoints) {
  FakeVendor vendor([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with("/images/generations")) {
      res.set_content(R"({"data":[{"url":"http://x/i.png"}]})", "application/json");
    } else if (req.path.ends_with("/audio/speech")) {
      res.set_content("RIFF", "audio/wav");
    } else if (req.path.ends_with("/audio/transcriptions")) {
      res.set_content(R"({"text":"hello"})", "application/json");
    } else {
      res.set_content(R"({"choices":[{"message":{"content":"scanned"}}]})", "application/json");
    }
  });
  const std::string base = R"({"vendorType":"openai","baseUrl":")" + vendor.base() + R"(","model":"m",)";
  EXPECT_EQ(serve("/api/ai/image-generate", base + R"("prompt":"cat","n":1})").body,
            R"({"images":[{"url":"http://x/i.png"}]})");
  EXPECT_EQ(serve("/api/ai/tts", base + R"("input":"hi"})").body, R"({"audio_b64":"UklGRg=="})");
  EXPECT_EQ(serve("/api/ai/asr", base + R"("audioB64":"UklGRg==","fileName":"a.wav","mime":"audio/wav"})").body,
            R"({"text":"hello"})");
  EXPECT_EQ(serve("/api/ai/ocr", base + R"("imageB64":"iVBO"})").body, R"({"text":"scanned"})");
  const auto seen = vendor.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[2].header("Content-Type").find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_EQ(seen[2].files, "file=a.wav:audio/wav:4;model=m;");
  EXPECT_NE(seen[3].body.find("data:image/png;base64,iVBO"), std::string::npos);
  EXPECT_EQ(serve("/api/ai/image-generate", base + R"("prompt":""})").error(), "prompt 不能为空");
}

}  // namespace
}  // namespace tallow::ai_gateway
