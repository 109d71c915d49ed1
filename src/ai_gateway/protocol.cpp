/*
 * Picks the protocol for a vendor type and holds the helpers the protocols share for reading
 * loosely typed JSON and building requests. The readers answer none or an empty text for missing
 * or mistyped members instead of throwing.
 */
#include "ai_gateway/protocol.h"

#include "json/writer.h"

namespace tallow::ai_gateway {

const Protocol& protocol_for(std::string_view vendor_type) {
  if (vendor_type == "anthropic") return anthropic_protocol();
  if (vendor_type == "google") return gemini_protocol();
  // The fallback for every other type, including an empty or unknown one.
  return chat_completions_protocol();
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

net::HttpRequest json_post(std::string url, const json::Value& body,
                           std::vector<std::pair<std::string, std::string>> headers) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Added here, so callers should not put a Content-Type in `headers`.
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::write(body);
  return request;
}

net::HttpRequest plain_get(std::string url,
                           std::vector<std::pair<std::string, std::string>> headers) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

std::optional<InlineImage> inline_image(const json::Value& part) {
  if (string_member(part, "type").value_or("") != "image_url") return std::nullopt;
  const json::Value* image = part.find("image_url");
  const std::string url = image ? string_member(*image, "url").value_or("") : "";
  const std::size_t comma = url.find(',');
  if (!url.starts_with("data:") || comma == std::string::npos) return std::nullopt;
  // Skips the five characters of "data:". For "data:image/png;base64,AAAA" the head is
  // "image/png;base64", and cutting it at ";" leaves "image/png".
  const std::string head = url.substr(5, comma - 5);  // "image/png;base64"
  return InlineImage{head.substr(0, head.find(';')), url.substr(comma + 1)};
}

std::string content_text(const json::Value& content) {
  if (content.is_string()) return content.as_string();
  std::string text;
  if (!content.is_array()) return text;
  for (const json::Value& part : content.as_array()) {
    if (string_member(part, "type").value_or("") != "text") continue;
    // Joined by a newline only once there is text, so an empty first part leaves no blank line at
    // the start.
    if (!text.empty()) text += "\n";
    text += string_member(part, "text").value_or("");
  }
  return text;
}

}  // namespace tallow::ai_gateway
