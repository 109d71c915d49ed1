/*
 * Takes one request of the interface through a fixed run of checks, then hands it to a relay
 * function that talks to the vendor. serve_gateway tests the method, path, JSON, size and
 * supported kinds in turn, and the first check that fails writes an error answer and ends the
 * request. decode_target and decode_chat then turn the parsed body into either a ChatCall or a
 * Refusal. The ChatCall keeps a pointer into that body, so the body has to outlive it. The vendor
 * catalogue is a constant table, and no state is kept between requests.
 */
#include "ai_gateway/gateway.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "ai_gateway/media.h"
#include "ai_gateway/protocol.h"
#include "ai_gateway/relay.h"
#include "ai_gateway/sse.h"
#include "ai_gateway/vendor_keys.h"
#include "base/error.h"
#include "base/unicode.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The interface's vendor catalogue as far as the gateway needs it.
struct CatalogueVendor {
  std::string_view type;
  // In bytes, held against the size of the raw JSON text the interface sent, not the body later
  // written for the vendor.
  std::size_t largest_body;
  std::string_view base_url;  // the catalogue's default address
};
constexpr CatalogueVendor kCatalogue[] = {
    {"openai", 1 * kMiB, "https://api.openai.com/v1"},
    {"anthropic", 5 * kMiB, "https://api.anthropic.com/v1"},
    {"google", 20 * kMiB, "https://generativelanguage.googleapis.com/v1beta"},
    {"deepseek", 1 * kMiB, "https://api.deepseek.com/v1"},
    {"qwen", 6 * kMiB, "https://dashscope.aliyuncs.com/compatible-mode/v1"},
    {"zhipu", 1 * kMiB, "https://open.bigmodel.cn/api/paas/v4"},
    {"moonshot", 1 * kMiB, "https://api.moonshot.cn/v1"},
    {"baidu", 1 * kMiB, "https://qianfan.baidubce.com/v2"},
    {"kling", 10 * kMiB, "https://api.klingai.com/v1"},
    {"bytedance", 10 * kMiB, "https://ark.cn-beijing.volces.com/api/v3"},
    {"minimax", 10 * kMiB, "https://api.minimax.chat/v1"},
    {"ollama", 100 * kMiB, "http://127.0.0.1:11434/v1"},
    {"lmstudio", 100 * kMiB, "http://127.0.0.1:1234/v1"},
    {"llamacpp", 100 * kMiB, "http://127.0.0.1:8080/v1"},
    {"localai", 100 * kMiB, "http://127.0.0.1:8080/v1"},
    {"custom", 1 * kMiB, "https://your-endpoint.example.com/v1"},
    {"tallowmere-platform", 45 * kMiB, ""},
};

// The match is exact, case included. The pointer leads into the constant table, so it stays valid;
// null means the type is not listed.
const CatalogueVendor* catalogue_vendor(std::string_view type) noexcept {
  for (const CatalogueVendor& v : kCatalogue) {
    if (v.type == type) return &v;
  }
  return nullptr;
}

// A refusal answered before any vendor request.
struct Refusal {
  int status;
  std::string text;
};

// A member of the wrong type reads like a missing one, so a temperature sent as the string "0.5"
// is left out, not refused.
std::optional<double> number_member(const json::Value& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->is_number() ? std::optional<double>(v->as_double()) : std::nullopt;
}

std::optional<bool> bool_member(const json::Value& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
}

bool has_http_scheme(std::string_view url) {
  return base::equals_ignore_ascii_case(url.substr(0, 7), "http://") ||
         base::equals_ignore_ascii_case(url.substr(0, 8), "https://");
}

enum class Needs { Model, NoModel };

// The vendor part of a request body, or the refusal.
std::variant<ChatCall, Refusal> decode_target(const json::Value& body, Needs needs,
                                              const GatewayRequest& request) {
  ChatCall call;
  call.vendor_type = string_member(body, "vendorType").value_or("");
  call.base_url = string_member(body, "baseUrl").value_or("");
  if (call.base_url.empty()) return Refusal{400, "baseUrl 未填写"};
  if (!has_http_scheme(call.base_url))
    return Refusal{400, "baseUrl 只支持 http/https: " + call.base_url};
  while (call.base_url.ends_with('/')) call.base_url.pop_back();
  call.model = string_member(body, "model").value_or("");
  if (needs == Needs::Model && call.model.empty()) return Refusal{400, "model id 未指定"};
  call.api_key = string_member(body, "apiKey").value_or("");
  // A key in the request wins; the vendor id is looked at only without one. The id is validated
  // before it reaches the host's lookup.
  if (call.api_key.empty()) {
    if (auto vendor_id = string_member(body, "vendorId"); vendor_id && !vendor_id->empty()) {
      try {
        validate_vendor_id(*vendor_id);
      } catch (const Error& e) {
        return Refusal{400, e.text()};
      }
      // The host may leave this function unset, and calling an empty one would throw. The key then
      // stays empty, as it does when the lookup finds none. The address passed on has already lost
      // its trailing slashes.
      if (request.stored_key) {
        call.api_key = request.stored_key(*vendor_id, call.vendor_type, call.base_url).value_or("");
      }
    }
  }
  try {
    // Runs on the key from either source, so a stored key meets the same rules as one sent along.
    validate_api_key(call.api_key);
  } catch (const Error& e) {
    return Refusal{400, e.text()};
  }
  return call;
}

// The interface's own limits when a request names none: a stream must connect in 30 s, send
// its first byte in 60 s, never pause for 60 s and end in 10 minutes; a whole answer has the 10
// minutes alone.
ExchangeLimits default_chat_limits(bool stream) {
  using std::chrono::milliseconds;
  // The connect limit is not set here and keeps the default of ExchangeLimits.
  ExchangeLimits limits;
  limits.total = milliseconds(600'000);
  if (stream) {
    limits.first_byte = milliseconds(60'000);
    limits.idle = milliseconds(60'000);
  }
  return limits;
}

// The request's `timeouts` ({connectMs, firstByteMs, idleMs, totalMs}, those it has) over the
// defaults; each at least a second and at most a day.
ExchangeLimits chat_limits(const json::Value& body, bool stream) {
  ExchangeLimits limits = default_chat_limits(stream);
  const json::Value* t = body.find("timeouts");
  if (t == nullptr || !t->is_object()) return limits;
  const auto read = [&](std::string_view key, std::chrono::milliseconds& into) {
    // A value that is missing, not a number or not finite leaves the default in place.
    auto ms = number_member(*t, key);
    if (!ms || !std::isfinite(*ms)) return;
    // Clamped while still a double, because converting one beyond the integer's range is
    // undefined. 250 becomes 1000 ms, and 1e12 becomes 86,400,000 ms, one day.
    into = std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(*ms, 1000.0, 86'400'000.0)));
  };
  read("connectMs", limits.connect);
  read("totalMs", limits.total);
  // For a whole answer these two are ignored even when the request names them.
  if (stream) {
    read("firstByteMs", limits.first_byte);
    read("idleMs", limits.idle);
  }
  return limits;
}

std::variant<ChatCall, Refusal> decode_chat(const json::Value& body, std::size_t body_bytes,
                                            bool stream, const GatewayRequest& request) {
  auto target = decode_target(body, Needs::Model, request);
  // A refusal of the vendor part goes back unchanged, before the messages are looked at.
  if (std::holds_alternative<Refusal>(target)) return target;
  ChatCall call = std::get<ChatCall>(std::move(target));
  const json::Value* messages = body.find("messages");
  if (messages == nullptr || !messages->is_array() || messages->as_array().empty())
    return Refusal{400, "messages 不能为空"};
  call.request = body;
  // Points into the caller's body, which must stay alive and unchanged while the call is used;
  // serve_gateway holds it until the relay returns.
  call.request_messages = messages;
  // The size of the incoming text serves as the estimate when chat_request reserves its buffer.
  call.request_bytes = body_bytes;
  if (const json::Value* tools = body.find("tools");
      tools != nullptr && tools->is_array() && !tools->as_array().empty())
    call.tools = *tools;
  call.temperature = number_member(body, "temperature");
  // Fractions are cut off, so 4096.7 becomes 4096. Anything below 1 leaves the limit unset, and
  // the vendor's own applies.
  if (auto max = number_member(body, "maxTokens"); max && *max >= 1)
    call.max_tokens = static_cast<std::int64_t>(*max);
  if (const json::Value* runtime = body.find("modelRuntime"); runtime && runtime->is_object()) {
    // Stays unset when the flag is absent, which is distinct from false: only a set value is
    // written into the vendor's body.
    call.enable_thinking = bool_member(*runtime, "enableThinking");
    call.preserve_thinking = bool_member(*runtime, "preserveThinking").value_or(false);
  }
  call.stream = stream;
  call.limits = chat_limits(body, stream);
  return call;
}

}  // namespace

bool is_gateway_path(std::string_view path) noexcept { return path.starts_with(kGatewayPathPrefix); }

std::string forbidden_body() { return error_body("AI 网关只接受本程序界面的请求"); }

std::size_t largest_request_body(std::string_view vendor_type) noexcept {
  const CatalogueVendor* vendor = catalogue_vendor(vendor_type);
  return vendor != nullptr ? vendor->largest_body : kMiB;
}

std::optional<std::string_view> catalogue_base_url(std::string_view vendor_type) noexcept {
  const CatalogueVendor* vendor = catalogue_vendor(vendor_type);
  // A listed type with an empty address is treated like an unlisted one, so callers never get an
  // empty URL.
  if (vendor == nullptr || vendor->base_url.empty()) return std::nullopt;
  return vendor->base_url;
}

void serve_gateway(const GatewayRequest& request, GatewayOutput& page) noexcept {
  // Built outside the try block so that the handler at the end can still answer through it.
  Answer out(page);
  try {
    if (request.method != "POST") {
      answer_json(out, 405, error_body("AI 网关只接受 POST 请求"));
      return;
    }
    // The clamp keeps substr from throwing on a path shorter than the prefix, which gives an empty
    // name. "/api/ai/chat" gives "chat".
    const std::string_view name = request.path.substr(
        std::min(request.path.size(), kGatewayPathPrefix.size()));
    // The name was cut by length alone, so "/foo/xy/chat" also yields "chat"; the prefix test is
    // what turns it away.
    const bool known = is_gateway_path(request.path) &&
                       (name == "chat-stream" || name == "chat" || name == "models" ||
                        name == "image-generate" || name == "video-generate" || name == "tts" ||
                        name == "asr" || name == "ocr");
    if (!known) {
      answer_json(out, 404, error_body("未知的 AI 网关路径: " + std::string(request.path)));
      return;
    }
    json::Value body;
    // Taken now because the host's string may be emptied after the parse, and request.body must
    // not be read from then on.
    const std::size_t body_bytes = request.body.size();
    try {
      body = json::parse(request.body);
    } catch (const json::DecodeError& e) {
      answer_json(out, 400, error_body("请求体不是 JSON: " + e.text()));
      return;
    }
    // From here on only the parsed body is read.
    if (request.body_owner != nullptr) std::string().swap(*request.body_owner);
    if (!body.is_object()) {
      answer_json(out, 400, error_body("请求体不是 JSON 对象"));
      return;
    }
    const std::string vendor_type = string_member(body, "vendorType").value_or("");
    // The limit depends on the vendor type inside the body, so it can be checked only after
    // parsing. A body of exactly the limit passes: 6,291,456 bytes for qwen.
    if (const std::size_t limit = largest_request_body(vendor_type); body_bytes > limit) {
      answer_json(out, 413,
                  error_body("request body too large: " + std::to_string(body_bytes) +
                             " > " + std::to_string(limit) + " bytes"));
      return;
    }
    const std::string path(request.path);
    // The scene matters for chat-stream alone; a plain chat request that names it goes through.
    const bool music = name == "chat-stream" && string_member(body, "scene").value_or("") == "music";
    // Comes before the target is decoded, so an unsupported kind gets its 501 even when the
    // address or model is missing.
    if (music || name == "video-generate" ||
        (media_path(name) && !media_supported(vendor_type, name))) {
      answer_json(out, 501,
                  error_body("AI 网关暂不支持 " + vendor_type + " 的 " + path + " 请求"));
      return;
    }
    const bool chat = name == "chat-stream" || name == "chat";
    // Listing models is the one request that may leave out the model id.
    auto target = chat ? decode_chat(body, body_bytes, name == "chat-stream", request)
                       : decode_target(body, name == "models" ? Needs::NoModel : Needs::Model,
                                       request);
    if (const auto* refusal = std::get_if<Refusal>(&target)) {
      answer_json(out, refusal->status, error_body(refusal->text));
      return;
    }
    // The refusal has been ruled out above, so this get cannot throw.
    ChatCall call = std::get<ChatCall>(std::move(target));
    if (name == "chat-stream") {
      relay_chat_stream(call, request.cancel, out);
    } else if (name == "chat") {
      relay_chat(call, request.cancel, out);
    } else if (name == "models") {
      relay_models(call, request.cancel, out);
    } else {
      // Media requests also get the parsed body, because decode_target reads only the vendor part
      // of it.
      relay_media(name, call, body, request.cancel, out);
    }
  } catch (const std::exception& e) {
    // Only a fault of the gateway's own gets here: a stream already begun just ends.
    answer_failure(out, e.what());
  }
}

}  // namespace tallow::ai_gateway
