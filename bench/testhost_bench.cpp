// Requests per second over one kept-alive connection to the test host: POST
// /invoke/get_platform_id again and again, each waiting for its reply, as the interface's HTTP
// transport and black-box tests call it. TM_TESTHOST_REFERENCE may name another test host binary
// (an older build) to time beside this build's in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;

void requests_over_one_connection(benchmark::State& state, const std::string& binary) {
  Testhost host({.binary = binary});
  if (host.port() <= 0) {
    state.SkipWithError("the test host did not start");
    return;
  }
  httplib::Client client = host.client();
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // the client's own small writes are not what is timed
  const httplib::Headers auth = host.auth();
  for (auto _ : state) {
    auto res = client.Post("/invoke/get_platform_id", auth, "{}", "application/json");
    if (!res || res->body != R"({"ok":true,"value":"desktop-linux-x64"})") {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TesthostRequestsOneConnection(benchmark::State& state) {
  requests_over_one_connection(state, "");
}
BENCHMARK(BM_TesthostRequestsOneConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* reference = std::getenv("TM_TESTHOST_REFERENCE");
      reference != nullptr && *reference != '\0') {
    benchmark::RegisterBenchmark("BM_TesthostRequestsOneConnection/reference",
                                 [binary = std::string(reference)](benchmark::State& state) {
                                   requests_over_one_connection(state, binary);
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
