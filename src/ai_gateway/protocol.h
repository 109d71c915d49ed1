#pragma once
// What the gateway needs of one vendor protocol: the vendor request of a chat call (streaming or
// not) and of the model list, and the readers of their answers. Chat completions serve every
// vendor type but "anthropic" (Messages) and "google" (generateContent).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_gateway/sse.h"
#include "base/error.h"
#include "ai_gateway/tool_calls.h"
#include "json/value.h"
#include "net/http.h"

namespace tallow::ai_gateway {

// The time limits of one vendor exchange; zero: none.
struct ExchangeLimits {
  std::chrono::milliseconds connect{30'000};
  // Before the vendor's first byte, and between its bytes after that.
  std::chrono::milliseconds first_byte{0};
  std::chrono::milliseconds idle{0};
  std::chrono::milliseconds total{0};
};

struct ChatCall {
  std::string vendor_type;
  std::string base_url;  // without a trailing "/"
  std::string api_key;   // may be empty
  std::string model;
  json::Value messages;  // the wire messages, an array, when built by the gateway
  // The wire messages where the parsed request holds them, so a large request is not copied;
  // `request` (the parsed body) keeps them alive.
  json::Value request;
  const json::Value* request_messages = nullptr;
  std::size_t request_bytes = 0;  // the request body's size, room to reserve for the vendor's
  const json::Value& wire_messages() const { return request_messages ? *request_messages : messages; }
  json::Value tools;     // an array, or null when there are none
  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
  std::optional<bool> enable_thinking;
  bool preserve_thinking = false;
  bool stream = false;
  ExchangeLimits limits;
};

// Where a stream's deltas go; each answers false when the page is gone.
struct DeltaSink {
  std::function<bool(std::string_view)> content;
  std::function<bool(std::string_view)> reasoning;
};

// A vendor's stream reported a failure of its own; the text is its message.
class VendorStreamError : public Error {
 public:
  using Error::Error;
};

class StreamParser {
 public:
  enum class Verdict { More, Done, Stop };
  virtual ~StreamParser() = default;
  // One event of the vendor's stream: More, Done at the protocol's end mark, Stop when the sink
  // refused a delta. Throws VendorStreamError for an error in the stream and Error for tool-call
  // fragments that do not fit (ToolCallSlots).
  virtual Verdict on_event(const SseEvent& event) = 0;
  // Whether a stream that ends here (without an end mark event) is complete.
  virtual bool complete_at_end() const { return false; }
  ToolCallSlots calls;
};

struct ChatAnswer {
  std::optional<std::string> content;  // null when the vendor gave none
  std::string reasoning;
  ToolCallSlots calls;
};

struct ModelEntry {
  std::string id;
  std::optional<std::string> label;
};

struct Protocol {
  net::HttpRequest (*chat_request)(const ChatCall& call);
  std::unique_ptr<StreamParser> (*stream_parser)(DeltaSink& sink);
  // Throws Error when the answer lacks what a chat answer has.
  ChatAnswer (*read_answer)(const json::Value& answer);
  net::HttpRequest (*models_request)(const ChatCall& call);
  std::vector<ModelEntry> (*read_models)(const json::Value& answer);
};

const Protocol& chat_completions_protocol();
const Protocol& anthropic_protocol();
const Protocol& gemini_protocol();
const Protocol& protocol_for(std::string_view vendor_type);

// Helpers the protocols share.
// The text of a string member, or none.
std::optional<std::string> string_member(const json::Value& object, std::string_view key);
// The JSON text of `body` as a POST to `url` with `headers` plus Content-Type.
net::HttpRequest json_post(std::string url, const json::Value& body,
                           std::vector<std::pair<std::string, std::string>> headers);
net::HttpRequest plain_get(std::string url,
                           std::vector<std::pair<std::string, std::string>> headers);
// The image of a content part {type "image_url", image_url {url}} given as a data URL, split into
// its media type and base64 data; none for any other part.
struct InlineImage {
  std::string mime;
  std::string data;
};
std::optional<InlineImage> inline_image(const json::Value& part);
// The text of a message's content: a string, or the "text" parts of an array joined.
std::string content_text(const json::Value& content);

}  // namespace tallow::ai_gateway
