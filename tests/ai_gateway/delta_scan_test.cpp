// The fast read of a plain content chunk against the full parse it stands in for.
#include <gtest/gtest.h>

#include "ai_gateway/delta_scan.h"
#include "json/reader.h"

namespace tallow::ai_gateway {
namespace {

// What the full parse reads as the chunk's content: choices[0].delta.content, "" when absent.
std::optional<std::string> parsed_content(std::string_view chunk) {
  try {
    const json::Value v = json::parse(chunk);
    const json::Value* choices = v.find("choices");
    if (!choices || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
    const json::Value* delta = choices->as_array()[0].find("delta");
    if (!delta) return std::nullopt;
    const json::Value* content = delta->find("content");
    return content && content->is_string() ? std::string(content->as_string()) : std::string();
  } catch (const Error&) {
    return std::nullopt;
  }
}

TEST(DeltaScan, PlainChunksReadAsTheFullParseReadsThem) {
  const std::string_view chunks[] = {
      R"({"choices":[{"delta":{"content":"tok "}}]})",
      R"({"id":"c1","object":"chat.completion.chunk","created":1734400000,"model":"qwen2.5:7b",)"
      R"("system_fingerprint":null,"choices":[{"index":0,"delta":{"role":"assistant","content":"你好"},)"
      R"("logprobs":null,"finish_reason":null}]})",
      R"( { "choices" : [ { "delta" : { "content" : "a\nb\t\"q\" \\ \/" } } ] } )",
      R"({"choices":[{"delta":{"content":""},"finish_reason":"stop"}]})",
      R"({"choices":[{"delta":{"content":null}}]})",
      R"({"choices":[{"delta":{}}],"created":-1.5e+3})",
  };
  for (std::string_view chunk : chunks) {
    const std::optional<std::string> fast = scan_content_delta(chunk);
    ASSERT_TRUE(fast.has_value()) << chunk;
    EXPECT_EQ(fast, parsed_content(chunk)) << chunk;
  }
}

TEST(DeltaScan, AnythingElseGoesToTheFullParser) {
  const std::string_view chunks[] = {
      R"({"error":{"message":"quota"}})",
      R"({"error":null,"choices":[{"delta":{"content":"x"}}]})",
      R"({"choices":[{"delta":{"reasoning_content":"think"}}]})",
      R"({"choices":[{"delta":{"reasoning":"think","content":"x"}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"f"}}]}}]})",
      R"({"choices":[{"delta":{"content":"\u4f60"}}]})",  // \u escapes are the parser's
      R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})",
      R"({"choices":[]})",
      R"({"choices":[{"finish_reason":"stop"}]})",
      R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
      R"({"choices":[{"delta":{"content":"x"}}],"usage":{"total_tokens":3}})",
      R"({"choices":[{"delta":{"content":"x"}}]} trailing)",
      R"({"choices":[{"delta":{"content":"x"}}],})",
      R"({"choices":[{"delta":{"content":"x"}}],"n":01})",
      R"({"choices":[{"delta":{"content":"x"}}],"n":tru})",
      "{\"choices\":[{\"delta\":{\"content\":\"raw\ncontrol\"}}]}",
      "{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}",
      R"({"choices":[{"delta":{"content":5}}]})",
      R"({"choices":[{"delta":{"content":"x"}}])",
      R"([])",
      "",
  };
  for (std::string_view chunk : chunks) EXPECT_EQ(scan_content_delta(chunk), std::nullopt) << chunk;
}

}  // namespace
}  // namespace tallow::ai_gateway
