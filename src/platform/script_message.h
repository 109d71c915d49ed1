#pragma once
// The wire form of one IPC request, platform-neutral: what a page's bridge script sends, and the
// size cap every bridge (the window's, the test host's) applies to a request.
//
// A script message is one text: "<page URL>\n<command>\n<JSON arguments>"; its reply is "1"
// followed by the JSON value on success, "0" followed by the JSON error text on failure.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace tallow::platform {

// The most bytes one request may carry.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{512} << 20;

// "IPC request exceeds 512 MiB": the answer to a request above kMaxRequestBytes.
std::string request_too_large_text();

// "invalid IPC request": the answer to a script message that is not one.
inline constexpr std::string_view kInvalidRequestText = "invalid IPC request";

// The page URL, command and arguments of a script message; the labels and the origin flag are the
// host's to fill. Throws tallow::Error with request_too_large_text() when `text` is above the
// cap, and with kInvalidRequestText when it lacks either line break.
IpcMessage parse_script_message(std::string_view text);

// The reply text a page's bridge script reads.
std::string script_reply_text(const app::Reply& reply);

}  // namespace tallow::platform
