/*
 * Runs `http_exchange` against a loopback server inside the test process, then checks the URL
 * rules that need no server. A test registers its handlers, builds a request with `get` and
 * usually a sink with `collect`, and compares the returned outcome, head and description with what
 * the sink gathered. Handlers and sinks capture the test's locals by reference, so those locals
 * must outlive the exchange. The cancel test also shares a `Gate` between the handler, a
 * cancelling thread and the test, which fixes the moment at which the cancel arrives.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http.h"
#include "support/scoped_env.h"

namespace tallow::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttp;

// Nothing empties this between exchanges. A test that reuses one must check its counts before the
// next exchange adds to them.
struct Collected {
  std::vector<HttpHead> heads;
  // Kept apart, not joined on arrival, so that a test can tell a streamed body from one delivered
  // in a single call.
  std::vector<std::string> pieces;
  std::string body() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

// A total of 0ms must not cut an exchange short: the tests that expect Ok mostly leave it at that
// default.
HttpRequest get(std::string url, std::chrono::milliseconds total = 0ms) {
  HttpRequest request;
  request.url = std::move(url);
  request.total_timeout = total;
  return request;
}

// The sink keeps a reference to `c`, so `c` must live until the exchange returns. With `read_body`
// false the head is still recorded, but the answer to the client is to leave the body unread.
HttpSink collect(Collected& c, bool read_body = true) {
  return HttpSink{[&c, read_body](const HttpHead& h) {
                    c.heads.push_back(h);
                    return read_body;
                  },
                  [&c](std::string_view piece) {
                    c.pieces.emplace_back(piece);
                    return true;
                  }};
}

// Covers a body of known length, one sent in pieces and an error status whose body is skipped.
TEST(HttpExchange, StreamsTheBodyAndReportsTheHead) {
  LoopbackHttp http;
  http.server().Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(300'000, 'x'), "application/octet-stream");
  });
  http.server().Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
    testing::serve_in_pieces(res, {"ab", "cd", "ef"});
  });
  http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });

  Collected fixed;
  HttpResult r = http_exchange(get(http.url("/fixed")), collect(fixed));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::Ok) << r.description;
  ASSERT_EQ(fixed.heads.size(), 1u);
  EXPECT_EQ(fixed.heads[0].status, 200);
  EXPECT_EQ(fixed.heads[0].content_length, 300'000u);
  EXPECT_EQ(fixed.body(), std::string(300'000, 'x'));
  // More than one piece for 300,000 bytes shows that the body is handed on while it arrives, not
  // gathered first.
  EXPECT_GT(fixed.pieces.size(), 1u);

  Collected pieces;
  r = http_exchange(get(http.url("/pieces")), collect(pieces));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::Ok);
  // A body sent in pieces declares no length, and the head must report that as empty, not as 0.
  EXPECT_EQ(pieces.heads.at(0).content_length, std::nullopt);
  EXPECT_EQ(pieces.body(), "abcdef");

  // A status outside 2xx reaches on_head; skipping its body is a normal end.
  Collected missing;
  r = http_exchange(get(http.url("/missing")), collect(missing, false));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::Ok);
  EXPECT_EQ(r.head.status, 404);
  EXPECT_TRUE(missing.pieces.empty());
}

TEST(HttpExchange, PostsItsBodyAndHeaders) {
  LoopbackHttp http;
  std::string seen;
  http.server().Post("/echo", [&seen](const httplib::Request& req, httplib::Response& res) {
    // Joins the three values with a bar so that one comparison covers both headers and the body.
    // The string is read after the exchange has returned, when the handler has finished writing
    // it.
    seen = req.get_header_value("Content-Type") + "|" + req.get_header_value("Authorization") +
           "|" + req.body;
    res.set_content("{}", "application/json");
  });
  Collected c;
  HttpRequest request = get(http.url("/echo"));
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  request.body = R"({"a":1})";
  EXPECT_EQ(http_exchange(request, collect(c)).outcome, HttpResult::Outcome::Ok);
  EXPECT_EQ(seen, R"(application/json|Bearer t|{"a":1})");
  EXPECT_EQ(c.body(), "{}");
}

TEST(HttpExchange, FollowsRedirectsCheckingEachAddress) {
  LoopbackHttp http;
  // Counts down to 0: /hop/3 answers with redirects to 2, 1 and 0, and /hop/0 serves the body.
  // That makes three redirects and four addresses.
  http.server().Get("/hop/(\\d+)", [&http](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("landed", "text/plain");
    } else {
      res.set_redirect(http.url("/hop/" + std::to_string(n - 1)));
    }
  });
  http.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://example.invalid/x");
  });
  std::vector<std::string> checked;
  HttpRequest request = get(http.url("/hop/3"));
  // An empty answer lets the address through, and a text refuses it and becomes the result's
  // description. The call is made for the first address as well as for redirect targets, hence the
  // four entries checked below.
  request.check_url = [&checked](std::string_view url) -> std::optional<std::string> {
    checked.emplace_back(url);
    if (url.starts_with("https://example.invalid")) return "refused " + std::string(url);
    return std::nullopt;
  };
  Collected c;
  EXPECT_EQ(http_exchange(request, collect(c)).outcome, HttpResult::Outcome::Ok);
  EXPECT_EQ(c.body(), "landed");
  EXPECT_EQ(checked.size(), 4u);
  EXPECT_EQ(c.heads.size(), 1u);  // redirects are not the final head

  // With a limit of 2 the hops from 3 to 2 and from 2 to 1 are followed, and the redirect to 0 is
  // the third, which ends the exchange as SendFailed.
  request.max_redirects = 2;
  HttpResult r = http_exchange(request, collect(c));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::SendFailed);
  EXPECT_EQ(r.description, "too many redirects (more than 2)");

  // One redirect is within the limit of 2 still set on the request, so the outcome comes from
  // `check_url`. Refused, where a name under .invalid could only fail to resolve, shows that the
  // check runs before a connection is tried.
  request.url = http.url("/away");
  r = http_exchange(request, collect(c));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::Refused);
  EXPECT_EQ(r.description, "refused https://example.invalid/x");
}

// The outcome depends on whether a head had arrived when the exchange failed: SendFailed without
// one, BodyFailed with one.
TEST(HttpExchange, TellsAMissingHeadFromAStalledBody) {
  LoopbackHttp http;
  http.server().Get("/late-head", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  http.server().Get("/late-body", [](const httplib::Request&, httplib::Response& res) {
    testing::serve_in_pieces(res, {"first", "second"}, 700ms);
  });
  Collected c;
  // The handler sleeps 1500ms before it answers and the limit is 500ms, so time runs out with no
  // head received.
  HttpResult r =
      http_exchange(get(http.url("/late-head"), 500ms), collect(c));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::SendFailed);
  EXPECT_FALSE(r.description.empty());

  // The head arrives within the 1000ms limit, but the 700ms pauses stretch the body beyond it. The
  // status stays readable in the result although the body failed.
  r = http_exchange(get(http.url("/late-body"), 1000ms), collect(c));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::BodyFailed);
  EXPECT_EQ(r.head.status, 200);

  r = http_exchange(get(testing::dead_loopback_url("/x")), collect(c));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::SendFailed);
  // The missing first letter lets the search match the word with either a capital or a small c.
  EXPECT_NE(r.description.find("onnect"), std::string::npos) << r.description;
}

TEST(HttpExchange, TheSinkCanStopTheTransfer) {
  LoopbackHttp http;
  http.server().Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
    testing::serve_in_pieces(res, {"a", "b", "c"}, 20ms);
  });
  int pieces = 0;
  // The head callback is left empty, which the client must accept and go on to the body. The data
  // callback answers true for the first piece (1 < 2) and false for the second, so the third is
  // never delivered and the count stays at 2.
  HttpResult r = http_exchange(get(http.url("/pieces")),
                               HttpSink{{}, [&pieces](std::string_view) { return ++pieces < 2; }});
  EXPECT_EQ(r.outcome, HttpResult::Outcome::Stopped);
  EXPECT_EQ(pieces, 2);
}

// A server handler that holds its answer until the test releases it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags go from false to true and never back, guarded by `mutex`. A gate therefore serves
  // one round, and once released it lets later handlers straight through.
  bool entered = false, released = false;
  // Announces the arrival before waiting. The wait tests `released` under the lock, so a release
  // that came first is not missed.
  void enter_and_wait() {
    std::unique_lock lock(mutex);
    entered = true;
    // The handler and the test's threads wait on the same condition variable for different flags,
    // so all waiters are woken and each tests its own.
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The flag is set at three moments: while the server holds back the head, after the first body
// bytes, and before the exchange starts. The outcome must be Cancelled in all three.
TEST(HttpExchange, ACancelFlagEndsTheTransferBeforeAndAfterTheFirstByte) {
  LoopbackHttp http;
  Gate before_head, mid_body;
  http.server().Get("/held-head", [&](const httplib::Request&, httplib::Response& res) {
    before_head.enter_and_wait();
    res.set_content("late", "text/plain");
  });
  http.server().Get("/held-body", [&](const httplib::Request&, httplib::Response& res) {
    // The provider is called again until it reports the end. Its first call writes "first", the
    // second blocks at the gate and then finishes the body. `sent` lives inside the lambda, so a
    // new request starts afresh.
    res.set_chunked_content_provider(
        "text/plain", [&, sent = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!sent) {
            sent = true;
            return sink.write("first", 5);
          }
          mid_body.enter_and_wait();
          sink.done();
          return true;
        });
  });

  for (auto [path, gate] : {std::pair{"/held-head", &before_head}, {"/held-body", &mid_body}}) {
    CancelFlag flag;
    HttpRequest request = get(http.url(path));
    request.cancel = &flag;
    // Waiting for the handler to enter makes sure the request has reached the server, so the
    // cancel meets an exchange in progress and not one still connecting.
    std::thread canceller([&, gate = gate] {
      gate->wait_entered();
      flag.cancel();
    });
    Collected c;
    const HttpResult r = http_exchange(request, collect(c));
    canceller.join();
    // Released after the exchange has returned, so the held answer cannot complete it and hide the
    // cancel. Without the release the handler would wait forever.
    gate->release();
    EXPECT_EQ(r.outcome, HttpResult::Outcome::Cancelled) << path;
  }

  // A flag set beforehand must end the exchange before any head reaches the sink.
  CancelFlag already;
  already.cancel();
  HttpRequest request = get(http.url("/held-head"));
  request.cancel = &already;
  Collected c;
  EXPECT_EQ(http_exchange(request, collect(c)).outcome, HttpResult::Outcome::Cancelled);
  EXPECT_TRUE(c.heads.empty());
}

TEST(HttpExchange, LocalOrHttpsAdmitsLocalHostsOverHttpAndPublicOnesOverHttpsOnly) {
  LoopbackHttp http;
  http.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("local", "text/plain");
  });
  // The switch is off here, so it is the LocalOrHttps rule alone that admits the loopback server
  // over plain http.
  testing::ScopedEnv env("TALLOWMERE_ALLOW_LOOPBACK_FETCH", nullptr);
  HttpRequest request = get(http.url("/a"));
  request.peers = PeerRule::LocalOrHttps;
  Collected c;
  EXPECT_EQ(http_exchange(request, collect(c)).outcome, HttpResult::Outcome::Ok);
  EXPECT_EQ(c.body(), "local");

  // Judged before any connection, so no traffic leaves the machine.
  request.url = "http://93.184.216.34/v1/models";
  HttpResult r = http_exchange(request, collect(c));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::InsecurePublic);
  // The description names the host without scheme, port or path. An IPv6 host keeps its brackets,
  // as the next case shows.
  EXPECT_EQ(r.description, "93.184.216.34");
  request.url = "http://[2606:2800:220:1::1]:80/v1";
  r = http_exchange(request, collect(c));
  EXPECT_EQ(r.outcome, HttpResult::Outcome::InsecurePublic);
  EXPECT_EQ(r.description, "[2606:2800:220:1::1]");
}

TEST(SecureTransport, HttpsOnlyAndPlainHttpToLoopbackUnderTheSwitch) {
  struct Case {
    const char* url;
    bool with_switch, allowed;
  };
  const Case cases[] = {
      {"https://updates.example.com/a", false, true},
      {"http://127.0.0.1:9/a", false, false},
      {"http://127.0.0.1:9/a", true, true},
      {"http://127.9.9.9/a", true, true},
      {"http://[::1]:80/a", true, true},
      {"http://localhost/a", true, true},
      {"http://example.com/a", true, false},
      {"http://10.0.0.1/a", true, false},
      {"ftp://127.0.0.1/a", true, false},
      {"not a url", true, false},
  };
  for (const auto& c : cases) {
    // Set anew inside the loop, so one case's switch is undone before the next begins.
    testing::ScopedEnv env("TALLOWMERE_ALLOW_LOOPBACK_FETCH", c.with_switch ? "1" : nullptr);
    // The function answers a reason for refusing, so an empty result means the address is allowed.
    EXPECT_EQ(!secure_transport_refusal(c.url).has_value(), c.allowed) << c.url;
  }
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(UrlOrigin, OneSpellingPerOriginAndDifferentHostsStayDifferent) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://api.openai.com/v1", "https://api.openai.com:443"},
      {"HTTPS://API.OpenAI.COM:443/v1/", "https://api.openai.com:443"},
      {"https://%41pi.openai.com/v1", "https://api.openai.com:443"},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080"},
      {"http://127.1:8080", "http://127.0.0.1:8080"},
      {"http://2130706433:8080", "http://127.0.0.1:8080"},
      {"http://0.0.0.0:8080/v1", "http://0.0.0.0:8080"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://[::ffff:127.0.0.1]:8080/v1", "http://[::ffff:127.0.0.1]:8080"},
      {"http://[::FFFF:7f00:1]:8080", "http://[::ffff:127.0.0.1]:8080"},
      {"http://[0:0::1]", "http://[::1]:80"},
      {"https://api.openai.com@127.0.0.1:9/v1", "https://127.0.0.1:9"},
      {"https://api.openai.com.evil.test/v1", "https://api.openai.com.evil.test:443"},
      {"ftp://api.openai.com/", std::nullopt},
      {"api.openai.com/v1", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace tallow::net
