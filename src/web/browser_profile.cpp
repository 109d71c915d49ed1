#include "web/browser_profile.h"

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
  const std::string lower = base::to_lower(text);
  for (std::string_view sign : kStrongSigns)
    if (lower.find(sign) != std::string::npos) return true;
  int weak = 0;
  for (std::string_view sign : kWeakSigns)
    if (lower.find(sign) != std::string::npos) ++weak;
  return weak >= 2 && lower.size() < kShortPageBytes;
}

}  // namespace tallow::web
