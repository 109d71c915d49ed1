// The Messages protocol of "anthropic": baseUrl + "/messages", headers "x-api-key" and
// "anthropic-version"; the system messages become the top-level `system`, tool calls and tool
// results become tool_use and tool_result blocks.
#include <utility>

#include "ai_gateway/protocol.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

// The Messages protocol requires a largest output.
constexpr std::int64_t kDefaultMaxTokens = 8192;

// Shared by the chat and model list requests. With an empty key the x-api-key header is left out,
// while the version header is sent either way.
std::vector<std::pair<std::string, std::string>> auth_headers(const ChatCall& call) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!call.api_key.empty()) headers.emplace_back("x-api-key", call.api_key);
  headers.emplace_back("anthropic-version", "2023-06-01");
  return headers;
}

json::Value text_block(std::string text) {
  json::Object block;
  block.set("type", json::Value("text"));
  block.set("text", json::Value(std::move(text)));
  return json::Value(std::move(block));
}

// A user's content: text stays text; image parts given as data URLs become image blocks.
json::Value user_content(const json::Value& content) {
  // Content that is not an array goes out as one plain string, so a later tool result cannot be
  // pushed into this message; see append_to_last_user.
  if (!content.is_array()) return json::Value(content_text(content));
  json::Array blocks;
  // Blocks keep the order of the parts. A part that is neither text nor an image that inline_image
  // accepts adds no block.
  for (const json::Value& part : content.as_array()) {
    const auto type = string_member(part, "type").value_or("");
    if (type == "text") {
      blocks.push_back(text_block(string_member(part, "text").value_or("")));
    } else if (auto image = inline_image(part)) {
      json::Object source;
      source.set("type", json::Value("base64"));
      source.set("media_type", json::Value(std::move(image->mime)));
      source.set("data", json::Value(std::move(image->data)));
      json::Object block;
      block.set("type", json::Value("image"));
      block.set("source", json::Value(std::move(source)));
      blocks.emplace_back(std::move(block));
    }
  }
  return json::Value(std::move(blocks));
}

// Builds the text block first, then one tool_use block per entry of tool_calls, in their order.
// The result is an array even when both are absent.
json::Value assistant_content(const json::Value& m) {
  json::Array blocks;
  const std::string text = content_text(m.find("content") ? *m.find("content") : json::Value());
  // A message that carries only tool calls gets no empty text block.
  if (!text.empty()) blocks.push_back(text_block(text));
  if (const json::Value* calls = m.find("tool_calls"); calls != nullptr && calls->is_array()) {
    for (const json::Value& call : calls->as_array()) {
      const json::Value* fn = call.find("function");
      // The arguments arrive as JSON text but input has to be an object, so the text {"a":1} is
      // parsed into an object with member a. Empty text, or text that fails with a DecodeError,
      // leaves this empty object in place.
      json::Value input = json::Value(json::Object{});
      const std::string args = fn ? string_member(*fn, "arguments").value_or("") : "";
      try {
        if (!args.empty()) input = json::parse(args);
      } catch (const json::DecodeError&) {
      }
      // Text can parse and still not be an object: arguments of [1] or 3 end up as {} here.
      if (!input.is_object()) input = json::Value(json::Object{});
      json::Object block;
      block.set("type", json::Value("tool_use"));
      block.set("id", json::Value(string_member(call, "id").value_or("")));
      block.set("name", json::Value(fn ? string_member(*fn, "name").value_or("") : ""));
      block.set("input", std::move(input));
      blocks.emplace_back(std::move(block));
    }
  }
  return json::Value(std::move(blocks));
}

// Gathers consecutive tool results in one user message. For an assistant turn with two calls, the
// first result finds the assistant message last and opens a new user message; the second finds
// that message with array content and joins it. A last user message whose content is a plain
// string is left alone and a new one is started.
void append_to_last_user(json::Array& out, json::Value block) {
  if (!out.empty() && string_member(out.back(), "role").value_or("") == "user") {
    json::Value* content = out.back().edit_object().find("content");
    if (content != nullptr && content->is_array()) {
      content->edit_array().push_back(std::move(block));
      return;
    }
  }
  json::Object message;
  message.set("role", json::Value("user"));
  message.set("content", json::Value(json::Array{std::move(block)}));
  out.emplace_back(std::move(message));
}

net::HttpRequest chat_request(const ChatCall& call) {
  std::string system;
  json::Array messages;
  if (call.wire_messages().is_array()) {
    for (const json::Value& m : call.wire_messages().as_array()) {
      const std::string role = string_member(m, "role").value_or("");
      const json::Value none;
      const json::Value& content = m.find("content") ? *m.find("content") : none;
      if (role == "system") {
        // System messages are taken out of the sequence wherever they stand and joined by a blank
        // line: "A" and "B" give "A\n\nB".
        if (!system.empty()) system += "\n\n";
        system += content_text(content);
      } else if (role == "tool") {
        json::Object block;
        block.set("type", json::Value("tool_result"));
        block.set("tool_use_id", json::Value(string_member(m, "tool_call_id").value_or("")));
        block.set("content", json::Value(content_text(content)));
        // This protocol has no tool role, so the result travels in a user message, tied to its
        // call by tool_use_id.
        append_to_last_user(messages, json::Value(std::move(block)));
      } else {
        json::Object message;
        // A role other than system, tool and assistant, a missing one included, is sent as user.
        message.set("role", json::Value(role == "assistant" ? "assistant" : "user"));
        message.set("content", role == "assistant" ? assistant_content(m) : user_content(content));
        messages.emplace_back(std::move(message));
      }
    }
  }
  json::Object body;
  body.set("model", json::Value(call.model));
  body.set("max_tokens", json::Value(call.max_tokens.value_or(kDefaultMaxTokens)));
  if (!system.empty()) body.set("system", json::Value(system));
  body.set("messages", json::Value(std::move(messages)));
  if (call.stream) body.set("stream", json::Value(true));
  if (call.temperature) body.set("temperature", json::Value(*call.temperature));
  if (call.tools.is_array()) {
    json::Array tools;
    for (const json::Value& t : call.tools.as_array()) {
      const json::Value* fn = t.find("function");
      // An entry without a function member has nothing to translate and is skipped; if none
      // remain, the tools field is left out below.
      if (fn == nullptr) continue;
      json::Object tool;
      tool.set("name", json::Value(string_member(*fn, "name").value_or("")));
      if (auto d = string_member(*fn, "description")) tool.set("description", json::Value(*d));
      const json::Value* params = fn->find("parameters");
      tool.set("input_schema", params ? *params : json::Value(json::Object{}));
      tools.emplace_back(std::move(tool));
    }
    if (!tools.empty()) body.set("tools", json::Value(std::move(tools)));
  }
  auto headers = auth_headers(call);
  if (call.stream) headers.emplace_back("Accept", "text/event-stream");
  return json_post(call.base_url + "/messages", json::Value(std::move(body)), std::move(headers));
}

// Falls back in steps: the message inside error, then error itself if it is a string, then the
// whole value as JSON text.
std::string error_text(const json::Value& v) {
  if (const json::Value* e = v.find("error")) {
    if (auto m = string_member(*e, "message")) return *m;
    if (e->is_string()) return e->as_string();
  }
  return json::write(v);
}

// Turns each stream event into a sink call or a fragment added to calls. The sink is held by
// reference, so it must outlive the parser.
class Parser final : public StreamParser {
 public:
  explicit Parser(DeltaSink& sink) : sink_(sink) {}
  Verdict on_event(const SseEvent& event) override {
    json::Value v;
    try {
      v = json::parse(event.data);
    } catch (const json::DecodeError&) {
      // Data that is not JSON is passed over and the stream goes on.
      return Verdict::More;
    }
    // The type inside the data wins; the event name serves only when the data has none.
    const std::string type = string_member(v, "type").value_or(event.name);
    if (type == "error") throw VendorStreamError(error_text(v));
    if (type == "message_stop") return Verdict::Done;
    const json::Value* index = v.find("index");
    ToolCallFragment f;
    // The index ties the pieces of one call together: the block start brings id and name, and the
    // later deltas bring only arguments under the same index.
    if (index != nullptr && index->is_integer()) f.index = index->as_int();
    if (type == "content_block_start") {
      const json::Value* block = v.find("content_block");
      if (block != nullptr && string_member(*block, "type").value_or("") == "tool_use") {
        f.id = string_member(*block, "id");
        f.name = string_member(*block, "name");
        calls.add(f);
      }
    } else if (type == "content_block_delta") {
      const json::Value* delta = v.find("delta");
      if (delta == nullptr) return Verdict::More;
      const std::string kind = string_member(*delta, "type").value_or("");
      if (kind == "text_delta") {
        // A false return from the sink ends the stream with Stop, as distinct from Done at
        // message_stop.
        if (!sink_.content(string_member(*delta, "text").value_or(""))) return Verdict::Stop;
      } else if (kind == "thinking_delta") {
        if (!sink_.reasoning(string_member(*delta, "thinking").value_or(""))) return Verdict::Stop;
      } else if (kind == "input_json_delta") {
        // Each piece is a slice of JSON text, such as {"a" and then :1}, so it is handed on
        // unparsed.
        f.arguments = string_member(*delta, "partial_json").value_or("");
        calls.add(f);
      }
    }
    return Verdict::More;
  }

 private:
  DeltaSink& sink_;
};

std::unique_ptr<StreamParser> stream_parser(DeltaSink& sink) {
  return std::make_unique<Parser>(sink);
}

// Reads a whole, unstreamed answer. A missing or non-array content throws, while an empty array
// gives an empty answer. Several text blocks are joined with nothing between them.
ChatAnswer read_answer(const json::Value& answer) {
  const json::Value* content = answer.find("content");
  if (content == nullptr || !content->is_array()) throw Error("厂家回答缺少 content");
  ChatAnswer out;
  std::string text;
  for (const json::Value& block : content->as_array()) {
    const std::string type = string_member(block, "type").value_or("");
    if (type == "text") {
      text += string_member(block, "text").value_or("");
    } else if (type == "thinking") {
      out.reasoning += string_member(block, "thinking").value_or("");
    } else if (type == "tool_use") {
      // The reverse of assistant_content: the input object is written back to JSON text, with {}
      // when it is missing.
      const json::Value* input = block.find("input");
      out.calls.add_whole(string_member(block, "id").value_or(""),
                          string_member(block, "name").value_or(""),
                          input ? json::write(*input) : "{}");
    }
  }
  out.content = std::move(text);
  return out;
}

net::HttpRequest models_request(const ChatCall& call) {
  return plain_get(call.base_url + "/models", auth_headers(call));
}

// Unlike read_answer, an answer without a data array gives an empty list instead of an error.
// Entries with a missing or empty id are dropped; the display name may be absent.
std::vector<ModelEntry> read_models(const json::Value& answer) {
  std::vector<ModelEntry> out;
  const json::Value* list = answer.find("data");
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& item : list->as_array()) {
    if (auto id = string_member(item, "id"); id && !id->empty())
      out.push_back({*id, string_member(item, "display_name")});
  }
  return out;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The initializers are positional and must follow the member order of Protocol.
const Protocol& anthropic_protocol() {
  static const Protocol p{&chat_request, &stream_parser, &read_answer, &models_request,
                          &read_models};
  return p;
}

}  // namespace tallow::ai_gateway
