#pragma once
// How web fetch and web search present themselves to web servers (a desktop browser's user agent
// and request headers), and the test that tells a bot-check page from content.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/whole_get.h"

namespace tallow::web {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The ten browser-like request headers, in the order they are sent. Never fails.
HeaderList build_browser_like_headers();

// Options of a fresh browser-like client: the user agent, the ten headers (Accept-Encoding as the
// encodings the client undoes) and one time limit over the whole exchange.
GetOptions browser_like_options(std::chrono::milliseconds total_timeout);

// Whether the page text is a bot check (a captcha or challenge page) rather than content.
bool detect_captcha_page(std::string_view text);

}  // namespace tallow::web
