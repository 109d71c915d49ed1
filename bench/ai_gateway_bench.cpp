// The gateway's relay against reading the same vendor stream directly (what `curl -N` does),
// side by side: a whole stream of 10,000 small deltas, and the time to the first delta (rates in
// wall time, which the page sees; CPU time beside them). And the memory a 50 MiB request to a
// local runtime costs the core, beside sending the same body straight to the runtime.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "ai_gateway/delta_scan.h"
#include "ai_gateway/gateway.h"
#include "json/reader.h"
#include "net/http.h"
#include "peak_memory.h"

namespace {

using namespace tallow;

// The stream's length and the item count of the whole-stream runs both come from this, so their
// items per second are deltas per second.
constexpr int kDeltas = 10000;

// An event is one data line closed by a blank line, 50 bytes in all, and the marker at the end
// takes 14. For 10,000 deltas that makes 500,014 bytes.
std::string stream_text(int deltas) {
  std::string all;
  for (int i = 0; i < deltas; ++i) all += R"(data: {"choices":[{"delta":{"content":"tok "}}]})" "\n\n";
  all += "data: [DONE]\n\n";
  return all;
}

class Vendor {
 public:
  // The routes are registered before the server starts to listen, and the constructor returns only
  // once it is running, so a caller can send a request at once.
  Vendor() {
    // Static, so the provider below can use it without a capture and it outlives the responses
    // that read from it.
    static const std::string whole = stream_text(kDeltas);
    server_.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream",
                                       [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                         // The provider is called again and again until it reports
                                         // the end. With 500,014 bytes it makes 122 writes of 4096
                                         // and a last one of 302; the next call finds nothing left
                                         // and ends the response. As 4096 is no multiple of 50,
                                         // events are split across writes.
                                         if (sent >= whole.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         // Deltas in small writes, as a model streams them.
                                         const std::size_t n = std::min<std::size_t>(4096, whole.size() - sent);
                                         sink.write(whole.data() + sent, n);
                                         sent += n;
                                         return true;
                                       });
    });
    // A local runtime taking a large request: it reads the body without keeping it.
    server_.Post("/v1/big/chat/completions",
                 [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                   std::size_t bytes = 0;
                   // Only the length of each piece is added up. The server runs in the process
                   // whose memory is measured, so a body kept here would count against both sides.
                   read([&](const char*, std::size_t n) {
                     bytes += n;
                     return true;
                   });
                   res.set_content(R"({"choices":[{"message":{"role":"assistant","content":")" +
                                       std::to_string(bytes) + R"("}}]})",
                                   "application/json");
                 });
    // Binding comes first and on this thread, because it yields the port that base() puts into the
    // address.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() makes the listening call return; without it the join would wait forever.
  ~Vendor() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Made on first use and shared by the benchmarks. The callers reach it before their timed loops,
// so starting the server is not measured.
Vendor& vendor() {
  static Vendor v;
  return v;
}

// The base address in the request points the gateway at the local Vendor. read_direct posts the
// same text, though the streaming route does not look at it.
std::string body() {
  return R"({"vendorType":"ollama","baseUrl":")" + vendor().base() +
         R"(","model":"m","messages":[{"role":"user","content":"hi"}]})";
}

class CountingPage final : public ai_gateway::GatewayOutput {
 public:
  explicit CountingPage(bool first_only) : first_only_(first_only) {}
  void begin(int, std::string_view) override {}
  // With first_only set, the first piece is counted and answered with false, the same answer
  // read_direct gives its transport.
  bool write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return !first_only_;
  }
  std::size_t bytes_ = 0;

 private:
  bool first_only_;
};

void read_direct(benchmark::State& state, bool first_only) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = vendor().base() + "/chat/completions";
  request.body = body();
  for (auto _ : state) {
    std::size_t bytes = 0;
    net::http_exchange(request, net::HttpSink{{}, [&](std::string_view piece) {
                                                bytes += piece.size();
                                                return !first_only;
                                              }});
    benchmark::DoNotOptimize(bytes);
  }
  // A first-delta run reports no rate, since it asks to stop after one piece and does not take in
  // the 10,000 deltas.
  if (!first_only) state.SetItemsProcessed(state.iterations() * kDeltas);
}

void relay(benchmark::State& state, bool first_only) {
  const std::string text = body();
  for (auto _ : state) {
    CountingPage page(first_only);
    ai_gateway::GatewayRequest request{"POST", "/api/ai/chat-stream", text, {}, nullptr};
    ai_gateway::serve_gateway(request, page);
    benchmark::DoNotOptimize(page.bytes_);
  }
  if (!first_only) state.SetItemsProcessed(state.iterations() * kDeltas);
}

constexpr std::size_t kLargeContent = 50u << 20;

// A whole chat request whose one message holds 50 MiB of text.
const std::string& large_body() {
  // Built once and kept, since both large-body benchmarks use it. They fetch it before their
  // loops, so building it falls outside the measurement.
  static const std::string b = [] {
    std::string text(kLargeContent, 'a');
    // A space at 0, 61, 122 and so on breaks the text into words. Neither character needs escaping
    // in JSON, so the content stays exactly 50 MiB inside the body.
    for (std::size_t i = 0; i < text.size(); i += 61) text[i] = ' ';
    return R"({"vendorType":"ollama","baseUrl":")" + vendor().base() +
           R"(/big","model":"m","messages":[{"role":"user","content":")" + text + R"("}]})";
  }();
  return b;
}

void BM_LargeBody_Direct(benchmark::State& state) {
  const std::string& body = large_body();
  for (auto _ : state) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = vendor().base() + "/big/chat/completions";
    request.body = body;  // the one copy a client must hand its transport
    // Created after the body was copied into the request, so that copy is already there when the
    // measurement starts.
    bench::PeakMemory memory;
    std::string answer;
    net::http_exchange(request, net::HttpSink{{}, [&](std::string_view piece) {
                                                answer += piece;
                                                return true;
                                              }});
    memory.report(state, kLargeContent);
    benchmark::DoNotOptimize(answer);
  }
}

void BM_LargeBody_Gateway(benchmark::State& state) {
  const std::string& body = large_body();
  for (auto _ : state) {
    bench::PeakMemory memory;
    CountingPage page(false);
    ai_gateway::GatewayRequest request{"POST", "/api/ai/chat", body, {}, nullptr};
    ai_gateway::serve_gateway(request, page);
    memory.report(state, kLargeContent);
    // An exchange that brought nothing back would still give a memory figure, so it is marked as
    // an error.
    if (page.bytes_ == 0) state.SkipWithError("no answer");
  }
}

// One chunk's content read by the full parse (what every chunk cost before the fast read) and by
// the fast read, on the chunk a vendor typically sends.
constexpr std::string_view kChunk =
    R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1734400000,"model":"m",)"
    R"("choices":[{"index":0,"delta":{"content":"tok "},"finish_reason":null}]})";

void BM_Chunk_FullParse(benchmark::State& state) {
  for (auto _ : state) {
    const json::Value chunk = json::parse(kChunk);
    // The pointer leads into the parsed tree, so chunk has to live until the content has been
    // read.
    const json::Value* delta = chunk.find("choices")->as_array()[0].find("delta");
    benchmark::DoNotOptimize(delta->find("content")->as_string().size());
  }
}

void BM_Chunk_Scan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ai_gateway::scan_content_delta(kChunk));
}

BENCHMARK(BM_Chunk_FullParse);
BENCHMARK(BM_Chunk_Scan);

// BENCHMARK takes a function with the state as its one argument, so these wrappers fix the flag.
void BM_WholeStream_Direct(benchmark::State& s) { read_direct(s, false); }
void BM_WholeStream_Gateway(benchmark::State& s) { relay(s, false); }
void BM_FirstDelta_Direct(benchmark::State& s) { read_direct(s, true); }
void BM_FirstDelta_Gateway(benchmark::State& s) { relay(s, true); }

// Wall time is used because the vendor works on a thread of its own, whose share the CPU time of
// the benchmark's thread leaves out.
BENCHMARK(BM_WholeStream_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeStream_Gateway)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstDelta_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstDelta_Gateway)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeBody_Direct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeBody_Gateway)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
