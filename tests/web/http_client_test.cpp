/*
 * Exercises the HTTP client against a loopback server whose routes each provoke one behaviour:
 * echoing headers, failing, compressing, stalling or redirecting. The tests read everything from
 * the returned response, mainly its outcome, which tells in which phase a request ended. Limits on
 * time, size and redirects are tried at or near their edges. The address checks are tried both on
 * the URL given and on a redirect target.
 */
#include "web/http_client.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "support/loopback_server.h"
#include "web/url.h"

namespace tallow::web {
namespace {

using Outcome = HttpResponse::Outcome;
using testing::LoopbackServer;
using namespace std::chrono_literals;

// Window bits 31 mean 15 for the largest window plus 16 for a gzip wrapper instead of a zlib one.
// The extra 64 bytes leave room for that larger wrapper, so a single deflate call with Z_FINISH
// can complete; total_out then gives the real length.
std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(const std::string& data) {
  // size works both ways: it passes the buffer's capacity in and brings the compressed length out,
  // so the string is cut to it afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A limit of three seconds keeps a hanging case from stalling the run, yet is ample for loopback
// traffic.
HttpOptions quick() {
  HttpOptions o;
  o.total_timeout = 3000ms;
  return o;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Registers the routes before the server starts, so no request can arrive while the table is
  // still being filled.
  void SetUp() override {
    auto& s = server_.server();
    // Echoes request headers as response headers, so a test can see what was sent without sharing
    // state with the server thread.
    s.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Agent", req.get_header_value("User-Agent"));
      res.set_header("X-Dnt", req.get_header_value("DNT"));
      res.set_content("hello", "text/plain; charset=utf-8");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("nope", "text/plain");
    });
    const std::string page(20000, 'a');
    s.Get("/gzip", [page](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Accept-Encoding", req.get_header_value("Accept-Encoding"));
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(page), "text/plain");
    });
    s.Get("/br", [page](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "br");
      res.set_content(brotli(page), "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'b'), "application/octet-stream");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // Chunked replies carry no Content-Length. offset grows by 1,000 with each write, so the
      // body ends after 50 chunks, at 50,000 bytes.
      res.set_chunked_content_provider("text/plain",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset >= 50000) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(std::string(1000, 'c').data(), 1000);
                                       });
    });
    s.Get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
      // The headers promise 1,000 bytes, but one byte follows every 100 ms, which would take about
      // 100 seconds. The is_writable check ends the handler once the client has gone.
      res.set_content_provider(1000, "text/plain",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(100ms);
                                 return sink.is_writable() && sink.write("x", 1);
                               });
    });
    s.Get("/slow-headers", [](const httplib::Request&, httplib::Response& res) {
      // Twice the 300 ms limit used by the timeout test, so the limit passes before any header is
      // sent.
      std::this_thread::sleep_for(600ms);
      res.set_content("late", "text/plain");
    });
    // /hop/n redirects n times before it answers: /hop/2 leads to /hop/1, then /hop/0.
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(n - 1));
      }
    });
    s.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("u"));
    });
    server_.start();
  }
  LoopbackServer server_;
};

TEST_F(HttpClientTest, AnswersWithHeadersAndBody) {
  HttpOptions o = quick();
  o.user_agent = "agent/1";
  o.headers = {{"DNT", "1"}};
  const HttpResponse r = http_get(server_.url("/ok"), o);
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.description;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(r.content_length, 5u);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("x-agent"), "agent/1");
  EXPECT_EQ(r.header("X-DNT"), "1");
}

// The server does send a body ("nope"), but a status outside success leaves the body empty in the
// result; callers get the code alone.
TEST_F(HttpClientTest, StatusOutsideSuccessStopsAtTheHeaders) {
  for (int status : {404, 500, 429, 403}) {
    const HttpResponse r = http_get(server_.url("/status/" + std::to_string(status)), quick());
    EXPECT_EQ(r.outcome, Outcome::Status);
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_FALSE(reason_phrase(599).has_value());
}

TEST_F(HttpClientTest, UndoesGzipAndBrotliWhenAsked) {
  HttpOptions o = quick();
  o.accept_encoding = "gzip, deflate, br";
  for (const char* path : {"/gzip", "/br"}) {
    const HttpResponse r = http_get(server_.url(path), o);
    ASSERT_EQ(r.outcome, Outcome::Ok) << path << r.description;
    EXPECT_EQ(r.body, std::string(20000, 'a')) << path;
  }
  // The route echoes the header it received, which shows that the list is sent exactly as set.
  EXPECT_EQ(http_get(server_.url("/gzip"), o).header("x-accept-encoding"), "gzip, deflate, br");
}

TEST_F(HttpClientTest, CapsTheDeclaredLengthBeforeTheBodyAndTheBodyAsItArrives) {
  HttpOptions o = quick();
  // The declared length is 5,000: a cap of 4,999 refuses it with nothing received, and a cap of
  // exactly 5,000 lets it through, so the bound is inclusive.
  o.max_declared_length = 4999;
  HttpResponse r = http_get(server_.url("/big"), o);
  EXPECT_EQ(r.outcome, Outcome::DeclaredTooLarge);
  EXPECT_EQ(r.content_length, 5000u);
  EXPECT_EQ(r.received, 0u);
  o.max_declared_length = 5000;
  EXPECT_EQ(http_get(server_.url("/big"), o).outcome, Outcome::Ok);

  // With no declared length only the running count can stop the transfer. The body would reach
  // 50,000 bytes, and what is kept stays within the 10,000 allowed.
  o.max_body_bytes = 10000;
  r = http_get(server_.url("/chunked"), o);
  EXPECT_EQ(r.outcome, Outcome::BodyTooLarge);
  EXPECT_FALSE(r.content_length.has_value());
  EXPECT_LE(r.body.size(), 10000u);
}

// The same 300 ms limit shows up differently by phase: SendTimeout while waiting for headers,
// BodyFailed once the body has begun. In the second case only the description tells a timeout from
// other body failures.
TEST_F(HttpClientTest, OneTimeLimitCoversHeadersAndBody) {
  HttpOptions o;
  o.total_timeout = 300ms;
  HttpResponse r = http_get(server_.url("/slow-headers"), o);
  EXPECT_EQ(r.outcome, Outcome::SendTimeout) << r.description;
  r = http_get(server_.url("/slow-body"), o);
  EXPECT_EQ(r.outcome, Outcome::BodyFailed) << r.description;
  EXPECT_NE(r.description.find("timed out"), std::string::npos) << r.description;
}

// Ten redirects are followed and the eleventh is an error, so /hop/10 arrives and /hop/11 does
// not.
TEST_F(HttpClientTest, FollowsRedirectsUpToTheCap) {
  HttpResponse r = http_get(server_.url("/hop/10"), quick());
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.description;
  EXPECT_EQ(r.body, "arrived");
  r = http_get(server_.url("/hop/11"), quick());
  EXPECT_EQ(r.outcome, Outcome::SendFailed);
  EXPECT_NE(r.description.find("too many redirects"), std::string::npos);
}

TEST_F(HttpClientTest, RefusesPrivateAddressesOnEveryHop) {
  // The list covers private, link-local, unique local and multicast ranges, and an IPv4 private
  // address wrapped in IPv6 form.
  const char* targets[] = {"http://10.0.0.1/",   "http://192.168.1.1/x",
                           "http://172.16.5.4/", "http://169.254.169.254/latest",
                           "http://[fe80::1]/",  "http://224.0.0.1/",
                           "http://[fd00::1]/",  "http://[::ffff:10.0.0.1]/"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const HttpResponse direct = http_get(target, quick());
    EXPECT_EQ(direct.outcome, Outcome::RefusedAddress);
    // The first hop is the reachable loopback server, so this refusal must come from checking the
    // redirect target. Encoding keeps the target's own punctuation from being read as part of the
    // outer query, and refused_host names the target, not the first hop.
    const HttpResponse redirected =
        http_get(server_.url("/to?u=") + httplib::detail::encode_query_param(target), quick());
    EXPECT_EQ(redirected.outcome, Outcome::RefusedAddress);
    EXPECT_EQ(redirected.refused_host, host_as_written(target));
  }
}

TEST(HttpClientGuardTest, LoopbackNeedsTheTestSwitch) {
  testing::ScopedEnv off("TALLOWMERE_ALLOW_LOOPBACK_FETCH", nullptr);
  for (const char* target : {"http://127.0.0.1:9/", "http://localhost:9/", "http://0.0.0.0:9/",
                             "http://[::1]:9/", "http://2130706433:9/"}) {
    const HttpResponse r = http_get(target, quick());
    EXPECT_EQ(r.outcome, Outcome::RefusedAddress) << target;
  }
  testing::ScopedEnv on("TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1");
  EXPECT_EQ(http_get("http://127.0.0.1:9/", quick()).outcome, Outcome::SendFailed);
  EXPECT_EQ(http_get("http://10.1.2.3/", quick()).outcome, Outcome::RefusedAddress);
  EXPECT_EQ(http_get("http://", quick()).outcome, Outcome::SendFailed);
}

}  // namespace
}  // namespace tallow::web
