// Whole-body GETs over the HTTP client: what stops at the head, the two size caps, one time limit
// over the head and the body, and the redirect cap.
#include "web/whole_get.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/loopback_http.h"
#include "support/scoped_env.h"

namespace tallow::web {
namespace {

using Outcome = GetResult::Outcome;
using namespace std::chrono_literals;

// Gives the tests that are not about time a three-second bound, so a stalled request ends as a
// failure instead of hanging.
GetOptions quick() {
  GetOptions o;
  o.total_timeout = 3000ms;
  return o;
}

// Serves one route per condition: a chosen status, a declared length, an undeclared length, a
// delay before or during the body, and redirects. The loopback permission is declared ahead of the
// server and therefore outlives it.
class WholeGet : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = http_.server();
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("nope", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'b'), "application/octet-stream");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // Fifty pieces of 1000 bytes make 50000 in total, sent without a Content-Length.
      testing::serve_in_pieces(res, std::vector<std::string>(50, std::string(1000, 'c')));
    });
    s.Get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
      // The head goes out at once, then one byte every 100 ms, so the declared 1000 bytes would
      // take about 100 seconds. The is_writable check stops the provider once the client has gone.
      res.set_content_provider(1000, "text/plain",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(100ms);
                                 return sink.is_writable() && sink.write("x", 1);
                               });
    });
    s.Get("/slow-headers", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(600ms);
      res.set_content("late", "text/plain");
    });
    // A request for hop n is redirected n times before it arrives, so the number in the URL is the
    // redirect count.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(n - 1));
      }
    });
    s.Get("/to-private", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://192.168.0.1/");
    });
  }
  testing::ScopedEnv allow_{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  testing::LoopbackHttp http_;
};

TEST_F(WholeGet, StatusOutsideSuccessStopsAtTheHead) {
  for (int status : {404, 500, 429, 403}) {
    const GetResult r = get_whole_body(http_.url("/status/" + std::to_string(status)), quick());
    EXPECT_EQ(r.outcome, Outcome::Status);
    EXPECT_EQ(r.status, status);
    // The route does send a body, so an empty one shows that it was not handed on.
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(WholeGet, CapsTheDeclaredLengthBeforeTheBodyAndTheBodyAsItArrives) {
  GetOptions o = quick();
  o.max_declared_length = 4999;
  // The declared 5000 bytes exceed the limit by one. Nothing is received, so the decision rests on
  // the header alone; a limit of exactly 5000 lets the body through.
  GetResult r = get_whole_body(http_.url("/big"), o);
  EXPECT_EQ(r.outcome, Outcome::DeclaredTooLarge);
  EXPECT_EQ(r.content_length, 5000u);
  EXPECT_EQ(r.received, 0u);
  o.max_declared_length = 5000;
  r = get_whole_body(http_.url("/big"), o);
  EXPECT_EQ(r.outcome, Outcome::Ok);
  EXPECT_EQ(r.body.size(), 5000u);

  // The declared-length limit is still set but has nothing to act on in a chunked reply, which
  // leaves only this one.
  o.max_body_bytes = 10000;
  r = get_whole_body(http_.url("/chunked"), o);
  EXPECT_EQ(r.outcome, Outcome::BodyTooLarge);
  EXPECT_FALSE(r.content_length.has_value());
  // The count includes the bytes that crossed the limit, although the body itself is returned
  // empty.
  EXPECT_GT(r.received, 10000u);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(WholeGet, OneTimeLimitCoversTheHeadAndTheBody) {
  GetOptions o;
  o.total_timeout = 300ms;
  // The head needs 600 ms against a limit of 300 ms, so the request fails before there is any
  // response.
  GetResult r = get_whole_body(http_.url("/slow-headers"), o);
  EXPECT_EQ(r.outcome, Outcome::SendTimeout) << r.description;
  // Bytes keep coming every 100 ms, so a timeout that restarted at each read would not fire. Only
  // a limit on the total time ends this.
  r = get_whole_body(http_.url("/slow-body"), o);
  EXPECT_EQ(r.outcome, Outcome::BodyFailed) << r.description;
  EXPECT_NE(r.description.find("timed out"), std::string::npos) << r.description;
}

TEST_F(WholeGet, RedirectsUpToTheCapAndNeverInside) {
  // Ten redirects are still followed and the eleventh is refused.
  GetResult r = get_whole_body(http_.url("/hop/10"), quick());
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.description;
  EXPECT_EQ(r.body, "arrived");
  r = get_whole_body(http_.url("/hop/11"), quick());
  EXPECT_EQ(r.outcome, Outcome::SendFailed);
  EXPECT_NE(r.description.find("too many redirects"), std::string::npos);
  // The private target is reported as a refused address, an outcome separate from a failed send,
  // and the host is given for the message.
  r = get_whole_body(http_.url("/to-private"), quick());
  EXPECT_EQ(r.outcome, Outcome::RefusedAddress);
  EXPECT_EQ(r.refused_host, "192.168.0.1");
}

}  // namespace
}  // namespace tallow::web
