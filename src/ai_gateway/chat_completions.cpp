// The chat-completions protocol: baseUrl + "/chat/completions" and "/models", the key as a bearer
// token. Most vendors, the local runtimes and custom endpoints speak it.
#include <utility>

#include "ai_gateway/delta_scan.h"
#include "ai_gateway/protocol.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

// An empty key gives no Authorization header at all rather than a bare "Bearer ", so a runtime
// that asks for no key gets a plain request. Both the chat and the models request take their key
// from here.
std::vector<std::pair<std::string, std::string>> auth_headers(const ChatCall& call) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!call.api_key.empty()) headers.emplace_back("Authorization", "Bearer " + call.api_key);
  return headers;
}

// The messages as sent, written straight into the body: an assistant's reasoning goes back only
// when the model keeps it, and only a message that loses it is copied.
void write_messages(const ChatCall& call, std::string& out) {
  const json::Value& messages = call.wire_messages();
  // Anything that is not an array is written as it stands, since there are no messages to walk.
  if (call.preserve_thinking || !messages.is_array()) {
    json::write(messages, out);
    return;
  }
  out += '[';
  bool first = true;
  for (const json::Value& m : messages.as_array()) {
    if (!first) out += ',';
    first = false;
    // Only a member of the message itself counts; the same name nested deeper stays in.
    if (m.find("reasoning_content") == nullptr) {
      json::write(m, out);
      continue;
    }
    // The call is const and its messages must stay as they came, so the member is erased from a
    // copy that lives for one turn of the loop.
    json::Value copy = m;
    copy.edit_object().erase("reasoning_content");
    json::write(copy, out);
  }
  out += ']';
}

// The body's members in byte order of their keys, as an object of them would be written.
net::HttpRequest chat_request(const ChatCall& call) {
  std::string body;
  body.reserve(call.request_bytes + 256);  // growing a large body would hold two copies at once
  body += '{';
  // A body longer than its opening brace already holds a member, so a comma is due. With neither
  // enable_thinking nor max_tokens, "messages" finds a size of 1 and gets none.
  const auto key = [&body](std::string_view k) {
    if (body.size() > 1) body += ',';
    json::write_string(k, body);
    body += ':';
  };
  // Sent only to qwen, and only when the request set it: an explicit false goes out as false,
  // while an unset value leaves the member out. A new member must be slotted in by its key to keep
  // the byte order.
  if (call.enable_thinking && call.vendor_type == "qwen") {
    key("enable_thinking");
    body += *call.enable_thinking ? "true" : "false";
  }
  if (call.max_tokens) {
    key("max_tokens");
    json::write_int(*call.max_tokens, body);
  }
  key("messages");
  write_messages(call, body);
  key("model");
  json::write_string(call.model, body);
  key("stream");
  body += call.stream ? "true" : "false";
  if (call.temperature) {
    key("temperature");
    json::write_double(*call.temperature, body);
  }
  // decode_chat fills tools only from a non-empty array, so an empty list never reaches the
  // vendor.
  if (call.tools.is_array()) {
    key("tools");
    json::write(call.tools, body);
  }
  body += '}';
  auto headers = auth_headers(call);
  if (call.stream) headers.emplace_back("Accept", "text/event-stream");
  headers.emplace_back("Content-Type", "application/json");
  net::HttpRequest request;
  request.method = "POST";
  request.url = call.base_url + "/chat/completions";
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

// The fragments of one delta's tool_calls.
void add_fragments(ToolCallSlots& slots, const json::Value& list) {
  if (!list.is_array()) return;
  for (const json::Value& item : list.as_array()) {
    ToolCallFragment f;
    // A missing or non-integer index leaves the field at its default. Id and name may be absent
    // too, because later pieces of a streamed call usually carry just more arguments.
    if (const json::Value* i = item.find("index"); i != nullptr && i->is_integer())
      f.index = i->as_int();
    f.id = string_member(item, "id");
    if (const json::Value* fn = item.find("function")) {
      f.name = string_member(*fn, "name");
      f.arguments = string_member(*fn, "arguments").value_or("");
    }
    slots.add(f);
  }
}

// Takes the error as a plain string, then its "message", then its whole JSON text, so {"code":5}
// is still reported as something readable.
std::string error_message(const json::Value& error) {
  if (error.is_string()) return error.as_string();
  if (auto m = string_member(error, "message")) return *m;
  return json::write(error);
}

// Turns each event into calls on the sink. Done comes from the end marker, Stop from a sink that
// answers false, and More from everything else, including chunks with nothing to pass on.
class Parser final : public StreamParser {
 public:
  explicit Parser(DeltaSink& sink) : sink_(sink) {}
  Verdict on_event(const SseEvent& event) override {
    // The marker is not JSON, so it must be caught before the parse below, which would skip it as
    // a malformed chunk.
    if (event.data == "[DONE]") return Verdict::Done;
    // Most chunks carry a few characters of content: read without building a tree.
    if (const std::optional<std::string> text = scan_content_delta(event.data)) {
      // An empty text is still a full reading: a delta of {} beside "finish_reason":"stop" ends
      // here with nothing sent. Only a missing result falls through to the parser.
      if (!text->empty() && !sink_.content(*text)) return Verdict::Stop;
      return Verdict::More;
    }
    json::Value chunk;
    try {
      chunk = json::parse(event.data);
    } catch (const json::DecodeError&) {
      // One malformed chunk is dropped and the stream goes on.
      return Verdict::More;
    }
    // Tested before choices, so an error wins over any content beside it; "error": null counts as
    // none.
    if (const json::Value* error = chunk.find("error"); error != nullptr && !error->is_null())
      throw VendorStreamError(error_message(*error));
    const json::Value* choices = chunk.find("choices");
    if (choices == nullptr || !choices->is_array() || choices->as_array().empty())
      return Verdict::More;
    const json::Value* delta = choices->as_array()[0].find("delta");
    if (delta == nullptr) return Verdict::More;
    // Two spellings of the same text. The break keeps a delta that carries both from being passed
    // on twice.
    for (const char* key : {"reasoning_content", "reasoning"}) {
      if (auto text = string_member(*delta, key); text && !text->empty()) {
        if (!sink_.reasoning(*text)) return Verdict::Stop;
        break;
      }
    }
    if (auto text = string_member(*delta, "content"); text && !text->empty()) {
      if (!sink_.content(*text)) return Verdict::Stop;
    }
    // Tool calls do not go to the sink here; their pieces gather in calls from chunk to chunk.
    if (const json::Value* list = delta->find("tool_calls")) add_fragments(calls, *list);
    return Verdict::More;
  }

 private:
  // Held by reference, so the sink must outlive the parser.
  DeltaSink& sink_;
};

std::unique_ptr<StreamParser> stream_parser(DeltaSink& sink) {
  return std::make_unique<Parser>(sink);
}

ChatAnswer read_answer(const json::Value& answer) {
  const json::Value* choices = answer.find("choices");
  // Unlike a stream chunk, a whole answer without choices is an error, as nothing further will
  // come.
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty())
    throw Error("厂家回答缺少 choices");
  const json::Value* message = choices->as_array()[0].find("message");
  if (message == nullptr || !message->is_object()) throw Error("厂家回答缺少 message");
  ChatAnswer out;
  out.content = string_member(*message, "content");
  out.reasoning = string_member(*message, "reasoning_content")
                      .value_or(string_member(*message, "reasoning").value_or(""));
  // The streaming helper serves here too, with each listed call added as a single fragment.
  if (const json::Value* list = message->find("tool_calls")) add_fragments(out.calls, *list);
  return out;
}

net::HttpRequest models_request(const ChatCall& call) {
  return plain_get(call.base_url + "/models", auth_headers(call));
}

std::vector<ModelEntry> read_models(const json::Value& answer) {
  // The list may sit under "data", under "models", or be the answer itself; any other shape gives
  // an empty list, not an error.
  const json::Value* list = answer.find("data");
  if (list == nullptr) list = answer.find("models");
  if (list == nullptr && answer.is_array()) list = &answer;
  std::vector<ModelEntry> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& item : list->as_array()) {
    auto id = string_member(item, "id");
    if (!id) id = string_member(item, "name");
    if (id && !id->empty()) out.push_back({*id, std::nullopt});
  }
  return out;
}

}  // namespace

const Protocol& chat_completions_protocol() {
  // The functions are matched to the fields of Protocol by position, so their order here must
  // follow its declaration.
  static const Protocol p{&chat_request, &stream_parser, &read_answer, &models_request,
                          &read_models};
  return p;
}

}  // namespace tallow::ai_gateway
