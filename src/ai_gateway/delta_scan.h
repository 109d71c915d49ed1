#pragma once
// A fast path for the commonest chunk of a chat-completions stream: one choice whose delta
// carries text content and nothing else that needs reading.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::ai_gateway {

// The content text of `chunk` (empty when the delta has none, or null) when the chunk is a
// well-formed JSON object of that plain shape: scalar members, "choices" an array of exactly one
// object, its "delta" an object of scalar members. Answers none for anything else (an error,
// tool calls, reasoning, a nested value, a repeated key, a \u escape, malformed JSON), which the
// caller then parses whole. Never throws.
std::optional<std::string> scan_content_delta(std::string_view chunk);

}  // namespace tallow::ai_gateway
