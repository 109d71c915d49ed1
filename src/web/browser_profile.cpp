#include "web/browser_profile.h"

#include <string.h>

#include <algorithm>
#include <iterator>

#include "base/unicode.h"

namespace tallow::web {
namespace {

constexpr std::string_view kStrongSigns[] = {
    "captcha",   "人机验证",    "are you a robot",    "are you human",
    "prove you", "not a robot", "challenge-platform",
};
constexpr std::string_view kWeakSigns[] = {"verify", "validate", "/challenge/", "verification"};
constexpr std::size_t kShortPageBytes = 50000;

}  // namespace

HeaderList build_browser_like_headers() {
  return {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"DNT", "1"},
      {"sec-ch-ua", R"("Not_A Brand";v="8", "Chromium";v="120", "Google Chrome";v="120")"},
      {"sec-ch-ua-platform", R"("Windows")"},
      {"sec-fetch-dest", "document"},
      {"sec-fetch-mode", "navigate"},
      {"sec-fetch-site", "none"},
      {"upgrade-insecure-requests", "1"},
  };
}

GetOptions browser_like_options(std::chrono::milliseconds total_timeout) {
  GetOptions o;
  o.total_timeout = total_timeout;
  o.user_agent = std::string(kBrowserUserAgent);
  for (auto& [name, value] : build_browser_like_headers()) {
    // The client sends this one itself, so that it also undoes what it asked for.
    if (name == "Accept-Encoding") {
      o.accept_encoding = value;
    } else {
      o.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  return o;
}

bool detect_captcha_page(std::string_view text) {
  // Only a capital ASCII letter lower-cases to a letter of the signs (the Kelvin sign gives a k and
  // İ an i before a combining dot, and the signs have neither), so ASCII lower case finds what full
  // lower case would. The short-page rule counts the bytes of the full mapping, which may differ.
  const std::string lower = base::ascii_lower(text);
  const auto holds = [&](std::string_view sign) {
    return memmem(lower.data(), lower.size(), sign.data(), sign.size()) != nullptr;
  };
  if (std::any_of(std::begin(kStrongSigns), std::end(kStrongSigns), holds)) return true;
  const auto weak = std::count_if(std::begin(kWeakSigns), std::end(kWeakSigns), holds);
  return weak >= 2 && base::to_lower(text).size() < kShortPageBytes;
}

}  // namespace tallow::web
