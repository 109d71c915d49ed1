/*
 * Splits a request text at its first two line breaks and builds the reply with its one-character
 * status prefix.
 */
#include "platform/script_message.h"

#include <fmt/core.h>

#include "base/error.h"

namespace tallow::platform {

std::string request_too_large_text() {
  // Shifting right by 20 turns bytes into MiB, so the text follows the constant.
  return fmt::format("IPC request exceeds {} MiB", kMaxRequestBytes >> 20);
}

IpcMessage parse_script_message(std::string_view text) {
  if (text.size() > kMaxRequestBytes) throw Error(request_too_large_text());
  const std::size_t url_end = text.find('\n');
  const std::size_t command_end =
      url_end == std::string_view::npos ? url_end : text.find('\n', url_end + 1);
  if (command_end == std::string_view::npos) throw Error(std::string(kInvalidRequestText));
  IpcMessage message;
  message.page_url = text.substr(0, url_end);
  message.command = text.substr(url_end + 1, command_end - url_end - 1);
  // Later line breaks stay in the arguments. For "u\nc\n{}" the breaks are at 1 and 3, giving "u",
  // "c" and "{}".
  message.arguments = text.substr(command_end + 1);
  return message;
}

std::string script_reply_text(const app::Reply& reply) {
  std::string text;
  text.reserve(reply.json.size() + 1);
  text.push_back(reply.ok ? '1' : '0');
  text += reply.json;
  return text;
}

}  // namespace tallow::platform
