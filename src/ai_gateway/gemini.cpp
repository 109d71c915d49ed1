// The generateContent protocol of "google": baseUrl + "/models/" + model + ":generateContent"
// (":streamGenerateContent?alt=sse" for a stream), the key in "x-goog-api-key". The assistant is
// the "model" role; tool calls and results are functionCall and functionResponse parts.
#include <map>
#include <utility>

#include "ai_gateway/protocol.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

// With an empty key the list stays empty, so no blank key header is ever sent. Chat and model-list
// requests both start from this list.
std::vector<std::pair<std::string, std::string>> auth_headers(const ChatCall& call) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!call.api_key.empty()) headers.emplace_back("x-goog-api-key", call.api_key);
  return headers;
}

json::Value text_part(std::string text) {
  json::Object part;
  part.set("text", json::Value(std::move(text)));
  return json::Value(std::move(part));
}

json::Value turn(std::string role, json::Array parts) {
  json::Object t;
  t.set("role", json::Value(std::move(role)));
  t.set("parts", json::Value(std::move(parts)));
  return json::Value(std::move(t));
}

// A user's parts: text, and image parts given as data URLs as inline data.
json::Array user_parts(const json::Value& content) {
  json::Array parts;
  // Content that is not an array still yields exactly one part: a string gives its text, and null,
  // as for a message without content, gives an empty text.
  if (!content.is_array()) {
    parts.push_back(text_part(content_text(content)));
    return parts;
  }
  // A part that is neither text nor a data-URL image adds nothing, so an image given by an
  // ordinary web URL is left out of the turn.
  for (const json::Value& part : content.as_array()) {
    const auto type = string_member(part, "type").value_or("");
    if (type == "text") {
      parts.push_back(text_part(string_member(part, "text").value_or("")));
    } else if (auto image = inline_image(part)) {
      // For "data:image/png;base64,AAAA" the part carries mimeType "image/png" and data "AAAA",
      // without the URL's prefix.
      json::Object data;
      data.set("mimeType", json::Value(std::move(image->mime)));
      data.set("data", json::Value(std::move(image->data)));
      json::Object p;
      p.set("inlineData", json::Value(std::move(data)));
      parts.emplace_back(std::move(p));
    }
  }
  return parts;
}

// Tool-call arguments reach the gateway as JSON text, but "args" is sent as an object. Empty text,
// malformed JSON and JSON of another kind, such as "[1]", all become {}, so one bad call in the
// history does not fail the whole request.
json::Value parsed_object(const std::string& text) {
  try {
    json::Value v = json::parse(text.empty() ? "{}" : text);
    if (v.is_object()) return v;
  } catch (const json::DecodeError&) {
  }
  return json::Value(json::Object{});
}

// Walks the messages once, in order: system texts are gathered aside, and the others become turns
// of `contents`. The optional members are then added to the body only when they hold something.
net::HttpRequest chat_request(const ChatCall& call) {
  std::string system;
  json::Array contents;
  // A tool message carries just the id of its call, while functionResponse needs the function's
  // name. Assistant messages fill this map as they are passed, so a call has to precede its result
  // in the messages.
  std::map<std::string, std::string> names_by_call;  // tool call id -> function name
  if (call.wire_messages().is_array()) {
    for (const json::Value& m : call.wire_messages().as_array()) {
      const std::string role = string_member(m, "role").value_or("");
      // Stands in for a missing "content". It has to be a named object that lives through the
      // iteration, because `content` is a reference to it or to the message's own member.
      const json::Value none;
      const json::Value& content = m.find("content") ? *m.find("content") : none;
      if (role == "system") {
        // System messages are joined wherever they occur in the conversation: "A" and a later "B"
        // give "A\n\nB".
        if (!system.empty()) system += "\n\n";
        system += content_text(content);
      } else if (role == "assistant") {
        json::Array parts;
        // An assistant message that only calls tools has no text; it then gets no text part, just
        // its functionCall parts.
        if (std::string text = content_text(content); !text.empty())
          parts.push_back(text_part(std::move(text)));
        if (const json::Value* calls = m.find("tool_calls"); calls && calls->is_array()) {
          for (const json::Value& c : calls->as_array()) {
            const json::Value* fn = c.find("function");
            const std::string name = fn ? string_member(*fn, "name").value_or("") : "";
            names_by_call[string_member(c, "id").value_or("")] = name;
            json::Object call_part;
            call_part.set("name", json::Value(name));
            call_part.set("args",
                          parsed_object(fn ? string_member(*fn, "arguments").value_or("") : ""));
            json::Object p;
            p.set("functionCall", json::Value(std::move(call_part)));
            parts.emplace_back(std::move(p));
          }
        }
        // A message with neither text nor calls would make a turn without parts, so it is dropped.
        if (!parts.empty()) contents.push_back(turn("model", std::move(parts)));
      } else if (role == "tool") {
        const std::string id = string_member(m, "tool_call_id").value_or("");
        json::Object response;
        // "response" is an object, so the result's plain text is wrapped under a "content" key.
        response.set("content", json::Value(content_text(content)));
        json::Object fr;
        // If "call_0" was recorded as "get_time", its result is named "get_time". An id that no
        // earlier call had is used as the name itself.
        fr.set("name", json::Value(names_by_call.count(id) ? names_by_call[id] : id));
        fr.set("response", json::Value(std::move(response)));
        json::Object p;
        p.set("functionResponse", json::Value(std::move(fr)));
        contents.push_back(turn("user", json::Array{json::Value(std::move(p))}));
      } else {
        // Every role not handled above lands here, including a missing one.
        contents.push_back(turn("user", user_parts(content)));
      }
    }
  }
  json::Object body;
  body.set("contents", json::Value(std::move(contents)));
  if (!system.empty()) {
    json::Object instruction;
    instruction.set("parts", json::Value(json::Array{text_part(system)}));
    body.set("systemInstruction", json::Value(std::move(instruction)));
  }
  json::Object config;
  // The test is whether a value was given, not whether it is zero, so a temperature of 0 is still
  // sent.
  if (call.temperature) config.set("temperature", json::Value(*call.temperature));
  if (call.max_tokens) config.set("maxOutputTokens", json::Value(*call.max_tokens));
  if (!config.empty()) body.set("generationConfig", json::Value(std::move(config)));
  if (call.tools.is_array()) {
    json::Array declarations;
    for (const json::Value& t : call.tools.as_array()) {
      // The caller's tools wrap each declaration as {"function": {...}}; the inner object is
      // passed on unchanged, and entries without it are skipped.
      if (const json::Value* fn = t.find("function")) declarations.push_back(*fn);
    }
    if (!declarations.empty()) {
      json::Object tool;
      tool.set("functionDeclarations", json::Value(std::move(declarations)));
      body.set("tools", json::Value(json::Array{json::Value(std::move(tool))}));
    }
  }
  const std::string url = call.base_url + "/models/" + call.model +
                          (call.stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
  auto headers = auth_headers(call);
  // The request goes through json_post even for a stream, which adds the Content-Type after these
  // headers.
  if (call.stream) headers.emplace_back("Accept", "text/event-stream");
  return json_post(url, json::Value(std::move(body)), std::move(headers));
}

// Without a "message" string the whole error value is written out as JSON, so its details still
// reach the page.
std::string error_text(const json::Value& error) {
  if (auto m = string_member(error, "message")) return *m;
  return json::write(error);
}

// The parts of a candidate's content, calling `on_part` for each.
template <class F>
void each_part(const json::Value& chunk, F&& on_part) {
  // Only the first candidate is read. A missing or mistyped level ends the walk quietly, so
  // callers see no parts rather than an error.
  const json::Value* candidates = chunk.find("candidates");
  if (candidates == nullptr || !candidates->is_array() || candidates->as_array().empty()) return;
  const json::Value* content = candidates->as_array()[0].find("content");
  const json::Value* parts = content ? content->find("parts") : nullptr;
  if (parts == nullptr || !parts->is_array()) return;
  for (const json::Value& part : parts->as_array()) on_part(part);
}

// Any string as finishReason counts, whatever it says; the reason itself is not passed on.
bool finished(const json::Value& chunk) {
  const json::Value* candidates = chunk.find("candidates");
  return candidates != nullptr && candidates->is_array() && !candidates->as_array().empty() &&
         string_member(candidates->as_array()[0], "finishReason").has_value();
}

void add_call(ToolCallSlots& calls, const json::Value& fn) {
  // The protocol may give no id; the interface needs one to answer the call.
  std::string id = string_member(fn, "id").value_or("");
  // Numbered by the calls already held: the first becomes "call_0", the next "call_1". The page
  // sends this id back with the tool's result, where chat_request looks up the name by it.
  if (id.empty()) id = "call_" + std::to_string(calls.size());
  const json::Value* args = fn.find("args");
  // The arguments are stored as JSON text, the reverse of parsed_object; a call without "args"
  // gets "{}".
  calls.add_whole(id, string_member(fn, "name").value_or(""), args ? json::write(*args) : "{}");
}

class Parser final : public StreamParser {
 public:
  explicit Parser(DeltaSink& sink) : sink_(sink) {}
  Verdict on_event(const SseEvent& event) override {
    json::Value chunk;
    try {
      chunk = json::parse(event.data);
    } catch (const json::DecodeError&) {
      // An event that is not JSON is skipped and the stream goes on.
      return Verdict::More;
    }
    // Checked before any part is read, so nothing of a chunk that carries an error is delivered.
    // The relay catches the exception and turns it into an "error" event.
    if (const json::Value* error = chunk.find("error")) throw VendorStreamError(error_text(*error));
    bool stop = false;
    each_part(chunk, [&](const json::Value& part) {
      // each_part cannot be left early, so once the sink has refused a delta the remaining parts
      // are passed over here.
      if (stop) return;
      if (const json::Value* fn = part.find("functionCall")) {
        // A call arrives whole in one part and is only collected here; the relay sends all calls
        // together when the stream finishes.
        add_call(calls, *fn);
        return;
      }
      const auto text = string_member(part, "text");
      if (!text || text->empty()) return;
      const json::Value* thought = part.find("thought");
      const bool reasoning = thought != nullptr && thought->is_bool() && thought->as_bool();
      stop = !(reasoning ? sink_.reasoning(*text) : sink_.content(*text));
    });
    if (stop) return Verdict::Stop;
    // Once set it stays set, so a later chunk without a finishReason does not undo it.
    finished_ = finished_ || finished(chunk);
    // Done is never returned, because no event is treated as an end mark. The relay reads until
    // the connection closes and then asks complete_at_end, so a stream cut off before a
    // finishReason is not taken for a complete one.
    return Verdict::More;
  }
  bool complete_at_end() const override { return finished_; }

 private:
  DeltaSink& sink_;
  bool finished_ = false;
};

std::unique_ptr<StreamParser> stream_parser(DeltaSink& sink) {
  return std::make_unique<Parser>(sink);
}

ChatAnswer read_answer(const json::Value& answer) {
  // Only a missing "candidates" is an error; an empty list passes and gives an empty answer.
  if (answer.find("candidates") == nullptr) throw Error("厂家回答缺少 candidates");
  ChatAnswer out;
  std::string text;
  each_part(answer, [&](const json::Value& part) {
    if (const json::Value* fn = part.find("functionCall")) {
      add_call(out.calls, *fn);
      return;
    }
    const json::Value* thought = part.find("thought");
    const std::string t = string_member(part, "text").value_or("");
    if (thought != nullptr && thought->is_bool() && thought->as_bool()) {
      out.reasoning += t;
    } else {
      text += t;
    }
  });
  // Set even when the text is empty, so the page receives "" and not null, for instance when the
  // answer holds only tool calls.
  out.content = std::move(text);
  return out;
}

net::HttpRequest models_request(const ChatCall& call) {
  return plain_get(call.base_url + "/models", auth_headers(call));
}

std::vector<ModelEntry> read_models(const json::Value& answer) {
  std::vector<ModelEntry> out;
  const json::Value* list = answer.find("models");
  // An answer without a list counts as no models, not as a failure.
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& item : list->as_array()) {
    std::string id = string_member(item, "name").value_or("");
    // "models/abc" becomes "abc", because chat_request puts "/models/" before the id itself;
    // keeping the prefix would double it in the URL.
    if (id.starts_with("models/")) id.erase(0, 7);
    if (!id.empty()) out.push_back({id, string_member(item, "displayName")});
  }
  return out;
}

}  // namespace

const Protocol& gemini_protocol() {
  // The entries are matched by position, so their order must follow the fields of Protocol. The
  // table is built once and lives until the program ends, so callers may keep the reference.
  static const Protocol p{&chat_request, &stream_parser, &read_answer, &models_request,
                          &read_models};
  return p;
}

}  // namespace tallow::ai_gateway
