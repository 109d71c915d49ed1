// web_fetch of a 1 MB page from a loopback server: the whole command (request, body, charset,
// HTML5 parse, clean-up) and the conversion alone, beside Node's fetch with the parse5
// readable-text oracle doing the same work on the same page in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "base/process.h"
#include "support/build_paths.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "web/web_fetch.h"

namespace {

using tallow::web::WebFetchReply;

// An article page of about 1 MB: navigation, paragraphs with inline markup, tables, scripts,
// styles and icons, as news and documentation pages mix them.
std::string article_page() {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>  A long article  </title>"
      "<style>body{font:14px sans-serif}.x{color:red}</style></head><body><nav><ul>";
  for (int i = 0; i < 60; ++i)
    page += "<li><a href=\"/section/" + std::to_string(i) + "\">Section " + std::to_string(i) +
            "</a></li>";
  page += "</ul></nav><main>";
  for (int i = 0; page.size() < 1000000; ++i) {
    const std::string n = std::to_string(i);
    page += "<h2 id=\"h" + n + "\">Heading " + n + " &amp; more</h2><p>Paragraph " + n +
            " holds <b>bold words</b>, a <a href=\"/link/" + n +
            "\">link</a>, some <code>code()"
            "</code> and &lt;escaped&gt; text with 中文内容和标点。</p>"
            "<p>A second paragraph keeps going for a while so that the text is not all markup; "
            "it talks about nothing in particular at some length.</p>";
    if (i % 5 == 0)
      page += "<table><tr><th>Key</th><th>Value</th></tr><tr><td>a" + n + "</td><td>" + n +
              "</td></tr></table>";
    if (i % 7 == 0)
      page += "<script>window.counter = (window.counter || 0) + " + n +
              "; if (a < b && c > d) {}</script>";
    if (i % 9 == 0)
      page += "<svg viewBox=\"0 0 16 16\"><path d=\"M2 2h12v12H2z\"/><text>icon</text></svg>";
    if (i % 11 == 0) page += "<noscript><p>Please enable scripts</p></noscript>";
  }
  page += "</main><footer><p>Footer</p></footer></body></html>";
  return page;
}

struct Fixture {
  Fixture() : page(article_page()) {
    // A provider of known length is sent as it is (a page given whole would be brotli-compressed
    // by the server on every request, at a cost far above the fetch's own).
    // Node keeps its connection between fetches, and parses for seconds on a loaded machine:
    // the server's default idle limit would close it under the next request.
    server.server().set_keep_alive_timeout(120);
    server.server().Get("/article", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          page.size(), "text/html; charset=utf-8",
          [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(page.data() + offset, length);
          });
    });
  }
  std::string page;
  tallow::testing::ScopedEnv allow{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  tallow::testing::LoopbackHttp server;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void check(benchmark::State& state, const WebFetchReply& reply) {
  if (!reply.ok || reply.char_count == 0)
    state.SkipWithError(reply.error.value_or("no text").c_str());
}

void BM_WebFetch1MB(benchmark::State& state) {
  const std::string url = fixture().server.url("/article");
  for (auto _ : state) {
    WebFetchReply reply = tallow::web::web_fetch(url, std::nullopt);
    check(state, reply);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().page.size()));
}
BENCHMARK(BM_WebFetch1MB)->Unit(benchmark::kMillisecond);

void BM_ConvertPage1MB(benchmark::State& state) {
  const std::string& page = fixture().page;
  for (auto _ : state) {
    WebFetchReply reply = tallow::web::convert_page("u", page, 8000);
    check(state, reply);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ConvertPage1MB)->Unit(benchmark::kMillisecond);

// Each iteration is one warmed-up fetch in a Node process; its own timing is the figure.
void BM_Reference_NodeFetchParse5(benchmark::State& state) {
  tallow::base::ProcessOptions o;
  o.argv = {"node", (tallow::testing::source_dir() / "bench" / "web_fetch_reference.mjs").string(),
            fixture().server.url("/article"), "3"};
  o.inherit_env = true;
  o.timeout = std::chrono::seconds(60);
  for (auto _ : state) {
    const tallow::base::ProcessResult r = tallow::base::run_process(o);
    if (!r.success()) {
      state.SkipWithError(r.stderr_data.c_str());
      break;
    }
    state.SetIterationTime(std::stod(r.stdout_data));
  }
}
BENCHMARK(BM_Reference_NodeFetchParse5)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
