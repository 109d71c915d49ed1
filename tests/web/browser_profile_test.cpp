/*
 * Checks the headers that make a request look like a browser's, and the rule that tells a
 * bot-check page from ordinary content. The first test fixes the header order and how the list is
 * split into request options; the second feeds page texts of various lengths to the detector.
 */
#include "web/browser_profile.h"

#include <gtest/gtest.h>

namespace tallow::web {
namespace {

TEST(BrowserProfileTest, TenHeadersInOrderAndTheAgentOnTheClient) {
  const HeaderList h = build_browser_like_headers();
  ASSERT_EQ(h.size(), 10u);
  const char* names[] = {
      "Accept",         "Accept-Language",          "Accept-Encoding", "DNT",
      "sec-ch-ua",      "sec-ch-ua-platform",       "sec-fetch-dest",  "sec-fetch-mode",
      "sec-fetch-site", "upgrade-insecure-requests"};
  for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i].first, names[i]);
  EXPECT_EQ(h[4].second.size(), 64u);
  EXPECT_EQ(h[5].second, "\"Windows\"");
  // The options carry nine headers, not ten, because Accept-Encoding moves into its own field.
  const GetOptions o = browser_like_options(std::chrono::seconds(15));
  EXPECT_EQ(o.user_agent, std::string(kBrowserUserAgent));
  EXPECT_EQ(o.accept_encoding, "gzip, deflate, br");
  EXPECT_EQ(o.headers.size(), 9u);
}

TEST(BrowserProfileTest, BotCheckPages) {
  const std::string filler(10000, 'x');
  const std::string long_filler(60000, 'x');
  const auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    bool bot_check;
  };
  // Strong signs such as "challenge-platform" count at any tested length. Weak words need two
  // different ones on a short page: "verify verification" after 10,000 bytes matches, the same
  // word twice does not, and after 60,000 bytes several weak words still fail. In the byte-count
  // cases 24,000 × 2 = 48,000 bytes grow to 72,000, and 20,000 × 3 = 60,000 shrink to about
  // 20,000.
  const Case cases[] = {
      {"Please solve the CAPTCHA", true},
      {"<script>var s='not a robot'</script>", true},
      {"请完成人机验证", true},
      {filler + "verify verification", true},
      {filler + "verification verification", false},
      {filler + "verify verify", false},
      {long_filler + "verify validate /challenge/ verification", false},
      {long_filler + "verify challenge-platform", true},
      {"VERIFY your VALIDATE", true},
      // The short-page rule counts the lower-cased bytes: Ⱥ grows from two to three, the Kelvin
      // sign shrinks from three to one.
      {repeat("\u023A", 24000) + "verify verification", false},
      {repeat("\u212A", 20000) + "verify verification", true},
      {"sparrow", false},  // not a real sign
      {"", false},
  };
  // The signs stand at the end of the filler, so a failure prints just the last 60 bytes.
  for (const Case& c : cases)
    EXPECT_EQ(detect_captcha_page(c.text), c.bot_check)
        << c.text.substr(c.text.size() > 60 ? c.text.size() - 60 : 0);
}

}  // namespace
}  // namespace tallow::web
