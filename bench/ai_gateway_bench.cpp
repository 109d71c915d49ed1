// The gateway's relay against reading the same vendor stream directly (what `curl -N` does),
// side by side: a whole stream of 10,000 small deltas, and the time to the first delta.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "ai_gateway/gateway.h"
#include "net/http.h"

namespace {

using namespace tallow;

constexpr int kDeltas = 10000;

std::string stream_text(int deltas) {
  std::string all;
  for (int i = 0; i < deltas; ++i) all += R"(data: {"choices":[{"delta":{"content":"tok "}}]})" "\n\n";
  all += "data: [DONE]\n\n";
  return all;
}

class Vendor {
 public:
  Vendor() {
    static const std::string whole = stream_text(kDeltas);
    server_.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream",
                                       [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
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
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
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

Vendor& vendor() {
  static Vendor v;
  return v;
}

std::string body() {
  return R"({"vendorType":"ollama","baseUrl":")" + vendor().base() +
         R"(","model":"m","messages":[{"role":"user","content":"hi"}]})";
}

class CountingPage final : public ai_gateway::GatewayOutput {
 public:
  explicit CountingPage(bool first_only) : first_only_(first_only) {}
  void begin(int, std::string_view) override {}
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

void BM_WholeStream_Direct(benchmark::State& s) { read_direct(s, false); }
void BM_WholeStream_Gateway(benchmark::State& s) { relay(s, false); }
void BM_FirstDelta_Direct(benchmark::State& s) { read_direct(s, true); }
void BM_FirstDelta_Gateway(benchmark::State& s) { relay(s, true); }

BENCHMARK(BM_WholeStream_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeStream_Gateway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDelta_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstDelta_Gateway)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
