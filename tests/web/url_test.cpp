/*
 * Checks parse_absolute_url and is_browsable with tables of literal URLs, without any network.
 * Parsed results are compared by scheme, host, serialized form and fragment, while refused input
 * must throw UrlError with a fixed description.
 */
#include "web/url.h"

#include <gtest/gtest.h>

namespace tallow::web {
namespace {

TEST(UrlTest, ParsesAbsoluteUrlsAndSerialises) {
  struct Case {
    std::string input, scheme, host, serialized;
  };
  // The rows show the normalising steps: outer spaces are trimmed, scheme and host become lower
  // case, the default port 80 is dropped while 8080 stays, and an empty path becomes a slash. In
  // 0x7f.1 the first part is 127 and the last part fills the remaining three bytes, giving
  // 127.0.0.1.
  const Case cases[] = {
      {"https://Example.COM", "https", "example.com", "https://example.com/"},
      {"  HTTP://a.b:80/x?y#z ", "http", "a.b", "http://a.b/x?y#z"},
      {"http://a.b:8080", "http", "a.b", "http://a.b:8080/"},
      {"about:blank", "about", "", "about:blank"},
      {"http://0x7f.1/", "http", "127.0.0.1", "http://127.0.0.1/"},
      {"http://[::1]:9/p", "http", "[::1]", "http://[::1]:9/p"},
      {"https://例子.测试/", "https", "xn--fsqu00a.xn--0zwm56d",
       "https://xn--fsqu00a.xn--0zwm56d/"},
      {"file:///etc/passwd", "file", "", "file:///etc/passwd"},
      {"data:text/html,hi", "data", "", "data:text/html,hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = parse_absolute_url(c.input);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.serialized, c.serialized);
  }
}

TEST(UrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"example", "relative URL without a base"},  {"", "relative URL without a base"},
      {"/path", "relative URL without a base"},    {"http://", "empty host"},
      {"http://a:99999/", "invalid port number"},  {"http://a:8x/", "invalid port number"},
      {"http://a b/", "invalid domain character"}, {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
  };
  for (const auto& [input, description] : cases) {
    SCOPED_TRACE(input);
    try {
      (void)parse_absolute_url(input);
      // Reached only when nothing was thrown. The failure is non-fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "parsed";
    } catch (const UrlError& e) {
      EXPECT_EQ(e.text(), description);
    }
  }
}

TEST(UrlTest, OnlyWebAddressesAndTheBlankPageAreBrowsable) {
  EXPECT_TRUE(is_browsable(parse_absolute_url("https://x.org/")));
  EXPECT_TRUE(is_browsable(parse_absolute_url("http://x.org/")));
  EXPECT_TRUE(is_browsable(parse_absolute_url("about:blank")));
  // about:config shares its scheme with the accepted about:blank, so the scheme alone cannot
  // decide.
  for (const char* refused : {"file:///etc/passwd", "about:config", "javascript:alert(1)",
                              "data:text/html,x", "tallow://localhost/index.html", "ftp://x/"}) {
    EXPECT_FALSE(is_browsable(parse_absolute_url(refused))) << refused;
  }
}

TEST(UrlTest, Fragments) {
  EXPECT_EQ(parse_absolute_url("https://a/#/route").fragment, "/route");
  // An empty fragment is present and differs from a missing one: an empty optional would not
  // compare equal to this string.
  EXPECT_EQ(parse_absolute_url("https://a/#").fragment, "");
  EXPECT_FALSE(parse_absolute_url("https://a/").fragment.has_value());
}

}  // namespace
}  // namespace tallow::web
