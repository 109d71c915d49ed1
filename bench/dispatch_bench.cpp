// In-process IPC dispatch: the arguments text parsed as the bridge hands it over, the command
// found and handed to the command thread, its wrapper run there and the reply encoded and handed
// back.
#include <benchmark/benchmark.h>

#include <future>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/app_commands.h"
#include "json/reader.h"

namespace {

using namespace tallow;

void dispatch_once(const app::App& app, std::string_view command, std::string_view args_text,
                   std::string& reply_out) {
  app::InvokeRequest request;
  request.command = std::string(command);
  request.arguments = json::parse(args_text);
  std::promise<std::string> answered;
  request.reply = [&answered](app::Reply r) { answered.set_value(std::move(r.json)); };
  app.dispatcher().invoke(std::move(request));
  reply_out = answered.get_future().get();
}

void BM_DispatchGetPlatformId(benchmark::State& state) {
  app::App app({.async_threads = 1});
  app::register_app_commands(app.commands());
  std::string reply;
  for (auto _ : state) {
    dispatch_once(app, "get_platform_id", "{}", reply);
    benchmark::DoNotOptimize(reply.data());
  }
  if (reply != "\"desktop-linux-x64\"") state.SkipWithError("unexpected reply");
}
BENCHMARK(BM_DispatchGetPlatformId);

// A command with two JSON arguments, one of them optional, decoded by the typed wrapper.
void BM_DispatchWithArguments(benchmark::State& state) {
  app::App app({.async_threads = 1});
  app.commands().add_sync(
      "bench_echo",
      [](const std::string& text, std::optional<std::int64_t> limit) {
        return text + std::to_string(limit.value_or(0));
      },
      app::arg<std::string>("workspaceId"), app::arg<std::optional<std::int64_t>>("limit"));
  std::string reply;
  for (auto _ : state) {
    dispatch_once(app, "bench_echo", R"({"workspaceId":"workspace-0f8e","limit":200})", reply);
    benchmark::DoNotOptimize(reply.data());
  }
  if (reply != "\"workspace-0f8e200\"") state.SkipWithError("unexpected reply");
}
BENCHMARK(BM_DispatchWithArguments);

}  // namespace

BENCHMARK_MAIN();
