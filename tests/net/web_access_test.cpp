// What the web commands ask of the HTTP client beyond a plain exchange: the response's header
// fields, the user agent, content decoding, the time-limit flag, and the outside-addresses rule
// on the first request and on every redirect.
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"

namespace tallow::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttp;
using testing::ScopedEnv;

struct Got {
  HttpResult result;
  std::string body;
};

// Leaves `on_head` unset, so the body is read whatever the status is. The sink points into the
// local `got`, which is sound because the exchange is over before the function returns.
Got fetch(HttpRequest request) {
  Got got;
  HttpSink sink;
  sink.on_data = [&got](std::string_view piece) {
    got.body.append(piece);
    return true;
  };
  got.result = http_exchange(request, sink);
  return got;
}

// Requests from here may reach public addresses only, so a test that talks to the loopback server
// also needs the environment switch. The 3000ms limit keeps a stuck exchange from hanging the run.
HttpRequest outside_only(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.total_timeout = 3000ms;
  request.peers = PeerRule::PublicOnly;
  return request;
}

class WebAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = http_.server();
    // Copies two request headers into the response, so that one exchange shows both what the
    // client sent and how it reads fields it receives.
    s.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Agent", req.get_header_value("User-Agent"));
      res.set_header("X-Dnt", req.get_header_value("DNT"));
      res.set_content("hello", "text/plain; charset=utf-8");
    });
    // The server compresses by the request's Accept-Encoding (brotli before gzip).
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(20000, 'a'), "text/plain");
    });
    s.Get("/slow-headers", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_content("late", "text/plain");
    });
    // Redirects to whatever the `u` parameter holds, which lets a test aim the second hop at an
    // address of its choice.
    s.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("u"));
    });
  }
  // Declared ahead of the server, so the switch is on before the server starts and is restored
  // after it has gone. Without it, PublicOnly would refuse the server's own address.
  ScopedEnv allow_{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  LoopbackHttp http_;
};

TEST_F(WebAccess, HeaderFieldsAndTheUserAgent) {
  HttpRequest request = outside_only(http_.url("/ok"));
  request.user_agent = "agent/1";
  request.headers = {{"DNT", "1"}};
  const Got got = fetch(request);
  ASSERT_EQ(got.result.outcome, HttpResult::Outcome::Ok) << got.result.description;
  EXPECT_EQ(got.body, "hello");
  const HttpHead& head = got.result.head;
  EXPECT_EQ(head.content_length, 5u);
  // Field names are looked up without regard to case: the handler set X-Agent and X-Dnt, and
  // x-agent and X-DNT find them. A field that is absent gives an empty optional, not an empty
  // string.
  EXPECT_EQ(head.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(head.header("x-agent"), "agent/1");
  EXPECT_EQ(head.header("X-DNT"), "1");
  EXPECT_FALSE(head.header("x-missing").has_value());
}

// The body comes back decoded while the head still names the encoding the server used. Checking
// both proves that compression took place and was undone.
TEST_F(WebAccess, UndoesTheEncodingsItAsksFor) {
  for (const char* encoding : {"gzip", "br", "gzip, deflate, br"}) {
    SCOPED_TRACE(encoding);
    HttpRequest request = outside_only(http_.url("/text"));
    request.accept_encoding = encoding;
    const Got got = fetch(request);
    ASSERT_EQ(got.result.outcome, HttpResult::Outcome::Ok) << got.result.description;
    // A missing field is read as "identity", so an answer that was never compressed fails here.
    EXPECT_NE(got.result.head.header("content-encoding").value_or("identity"), "identity");
    EXPECT_EQ(got.body, std::string(20000, 'a'));
  }
  // With no `accept_encoding` set, the client must not ask for compression, so the server sends
  // the text as it is.
  const Got plain = fetch(outside_only(http_.url("/text")));
  EXPECT_FALSE(plain.result.head.header("content-encoding").has_value());
}

// A run-out limit and a refused connection both end as SendFailed, and `timed_out` is what tells
// them apart. The handler waits 600ms against a limit of 300ms.
TEST_F(WebAccess, TellsARunOutTimeLimit) {
  HttpRequest request = outside_only(http_.url("/slow-headers"));
  request.total_timeout = 300ms;
  const Got late = fetch(request);
  EXPECT_EQ(late.result.outcome, HttpResult::Outcome::SendFailed);
  EXPECT_TRUE(late.result.timed_out) << late.result.description;
  const Got refused = fetch(outside_only(testing::dead_loopback_url("/")));
  EXPECT_EQ(refused.result.outcome, HttpResult::Outcome::SendFailed);
  EXPECT_FALSE(refused.result.timed_out);
}

TEST(AddressClasses, EveryRangeAndEveryIpv6FormOfIt) {
  struct Case {
    const char* address;
    AddressClass expected;
  };
  constexpr auto P = AddressClass::Public;
  constexpr auto L = AddressClass::Loopback;
  constexpr auto R = AddressClass::Refused;
  const Case cases[] = {
      {"8.8.8.8", P},          {"127.0.0.1", L},         {"127.255.255.254", L},
      {"0.0.0.0", R},          {"0.255.255.255", R},     {"1.0.0.0", P},
      {"10.0.0.1", R},         {"172.16.0.1", R},        {"172.31.255.255", R},
      {"172.32.0.1", P},       {"192.168.4.4", R},       {"192.169.0.1", P},
      {"100.63.255.255", P},   {"100.64.0.0", R},        {"100.127.255.255", R},
      {"100.128.0.0", P},      {"169.254.169.254", R},   {"224.0.0.1", R},
      {"239.255.255.255", R},  {"::1", L},               {"::", R},
      {"::127.0.0.1", L},      {"::10.0.0.1", R},        {"::100.64.1.1", R},
      {"::169.254.169.254", R}, {"::8.8.8.8", P},        {"::ffff:127.0.0.1", L},
      {"::ffff:0.0.0.0", R},   {"::ffff:100.100.1.1", R}, {"::ffff:192.168.0.1", R},
      {"::ffff:8.8.8.8", P},   {"64:ff9b::127.0.0.1", L}, {"64:ff9b::a00:1", R},
      {"64:ff9b::100.64.0.1", R}, {"64:ff9b::224.0.0.1", R}, {"64:ff9b::8.8.8.8", P},
      {"64:ff9b:1::10.0.0.1", P}, {"fe80::1", R},        {"fd00::1", R},
      {"ff02::1", R},          {"2001:4860:4860::8888", P}, {"not an address", R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_address(c.address), c.expected) << c.address;
  }
}

TEST_F(WebAccess, PrivateAddressesAreRefusedOnEveryHop) {
  const char* targets[] = {"http://10.0.0.1/",          "http://192.168.1.1/x",
                           "http://172.16.5.4/",        "http://169.254.169.254/latest",
                           "http://[fe80::1]/",         "http://224.0.0.1/",
                           "http://[fd00::1]/",         "http://[::ffff:10.0.0.1]/",
                           "https://u:p@10.9.8.7:8443/", "http://100.64.0.1/",
                           "http://0.0.0.0:9/",         "http://[::169.254.169.254]/",
                           "http://[64:ff9b::a01:101]/"};
  const char* hosts[] = {"10.0.0.1",        "192.168.1.1",       "172.16.5.4",
                         "169.254.169.254", "[fe80::1]",         "224.0.0.1",
                         "[fd00::1]",       "[::ffff:10.0.0.1]", "10.9.8.7",
                         "100.64.0.1",      "0.0.0.0",           "[::169.254.169.254]",
                         "[64:ff9b::a01:101]"};
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    SCOPED_TRACE(targets[i]);
    const Got direct = fetch(outside_only(targets[i]));
    EXPECT_EQ(direct.result.outcome, HttpResult::Outcome::PrivateAddress);
    EXPECT_EQ(direct.result.description, hosts[i]);
    // The first hop is the loopback server, admitted by the switch, so the refusal must come from
    // the redirect. The target is percent-encoded to travel as one parameter value.
    const Got redirected =
        fetch(outside_only(http_.url("/to?u=") + httplib::detail::encode_query_param(targets[i])));
    EXPECT_EQ(redirected.result.outcome, HttpResult::Outcome::PrivateAddress);
    EXPECT_EQ(redirected.result.description, hosts[i]);
  }
  // Any rule leaves the address to the caller.
  HttpRequest any = outside_only(http_.url("/ok"));
  any.peers = PeerRule::Any;
  EXPECT_EQ(fetch(any).result.outcome, HttpResult::Outcome::Ok);
}

// Does not use the fixture, which would turn the switch on. The list spells loopback as a name in
// mixed case, as the number 2130706433 and inside IPv6 forms, and none may slip past the rule.
TEST(WebAccessGuard, LoopbackNeedsTheTestSwitch) {
  ScopedEnv off("TALLOWMERE_ALLOW_LOOPBACK_FETCH", nullptr);
  for (const char* target :
       {"http://127.0.0.1:9/", "http://LocalHost:9/", "http://0.0.0.0:9/", "http://[::1]:9/",
        "http://2130706433:9/", "http://[::127.0.0.1]:9/", "http://[::ffff:127.0.0.1]:9/",
        "http://[64:ff9b::7f00:1]:9/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(fetch(outside_only(target)).result.outcome, HttpResult::Outcome::PrivateAddress);
  }
  // The host is reported as the caller wrote it, not in lower case.
  EXPECT_EQ(fetch(outside_only("http://LocalHost:9/")).result.description, "LocalHost");
  // Lies inside the scope of `off` and is destroyed first, so the environment is put back in the
  // right order.
  ScopedEnv on("TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1");
  // SendFailed in place of PrivateAddress shows that the address passed the rule and the
  // connection itself failed. The next check shows that the switch opens loopback and not private
  // ranges.
  EXPECT_EQ(fetch(outside_only("http://127.0.0.1:9/")).result.outcome,
            HttpResult::Outcome::SendFailed);
  EXPECT_EQ(fetch(outside_only("http://10.1.2.3/")).result.outcome,
            HttpResult::Outcome::PrivateAddress);
  EXPECT_EQ(fetch(outside_only("http://")).result.outcome, HttpResult::Outcome::SendFailed);
}

}  // namespace
}  // namespace tallow::net
