// Memory of an import through the dispatcher: 100 MiB of file bytes sent to `import_resources` as
// a JSON array of integers, as the window's bridge and the test host hand a request over. The body
// is parsed on a thread of its own (byte arrays decode straight into bytes on this path), the
// command runs on the command thread and stores the file. Counters:
//   peak_MiB / peak_x_bytes   the growth of the peak resident set from the parse to the reply,
//                             in MiB and as a multiple of the file's size (the aim: about 2)
//   kept_MiB                  what is still resident above the start afterwards
// The Base64 form is also timed (real time): it is the core's share of a download's import.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/base64.h"
#include "base/fs.h"
#include "commands/resources/register.h"
#include "db/connection.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "json/reader.h"
#include "mutations/workspace.h"
#include "peak_memory.h"

namespace {

using namespace tallow;

// 100 MiB of patterned bytes (Base64 of them has no long runs of one character).
std::string file_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
  return bytes;
}

// Imports one 100 MiB file through the dispatcher per iteration, its body made by `body_of` from
// the workspace id; the parse of the body is part of the figure, as in the test host.
template <typename BodyOf>
void import_through_dispatcher(benchmark::State& state, std::size_t n, BodyOf body_of) {
  base::TempDir tmp = base::TempDir::create("import-memory-bench-");
  const std::filesystem::path profile_dir = tmp.path() / "user-1";
  app::App app{{.async_threads = 1}};
  auto db = std::make_shared<db::DbState>(db::open_in_memory_database());
  auto profile = std::make_shared<db::ProfileState>();
  app.state().manage(db);
  app.state().manage(profile);
  *profile->dir.lock() = profile_dir;
  commands::resources::register_resource_commands(app.commands());
  std::string workspace;
  {
    auto conn = db->lock();
    workspace =
        mutations::create_workspace_record(*conn, profile_dir, {"W", "personal", {}, {}, {}}).id;
  }
  const std::string body = body_of(workspace);

  for (auto _ : state) {
    bench::PeakMemory m;
    app::Reply reply;
    bench::on_thread([&] {
      app::InvokeRequest request;
      request.command = "import_resources";
      request.arguments = json::parse(body);
      request.source = app::Source{"main", "main", true};
      std::promise<app::Reply> answered;
      request.reply = [&answered](app::Reply r) { answered.set_value(std::move(r)); };
      app.dispatcher().invoke(std::move(request));
      reply = answered.get_future().get();
    });
    m.report(state, n, "peak_x_bytes");
    m.report_kept(state);
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
  }
  std::uintmax_t stored = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(profile_dir))
    if (e.path().filename() == "f.bin") stored = e.file_size();
  if (stored != n) state.SkipWithError("the file was not stored whole");
  app.shutdown();
}

void BM_ImportThroughDispatcherPeak_100MB(benchmark::State& state) {
  const std::size_t n = std::size_t{100} << 20;
  import_through_dispatcher(state, n, [n](const std::string& workspace) {
    return bench::byte_array_body(
        R"({"params":{"workspaceId":")" + workspace + R"(","files":[{"fileName":"f.bin","bytes":)",
        n, "}]}}");
  });
}
BENCHMARK(BM_ImportThroughDispatcherPeak_100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same file as one Base64 text beside the file list, as the interface sends a download.
void BM_ImportBase64ThroughDispatcher_100MB(benchmark::State& state) {
  const std::size_t n = std::size_t{100} << 20;
  import_through_dispatcher(state, n, [n](const std::string& workspace) {
    std::string body = R"({"params":{"workspaceId":")" + workspace +
                       R"(","files":[{"fileName":"f.bin","bytes":[]}]},"contentsBase64":[")";
    base::base64_encode_append(file_bytes(n), body);
    body += "\"]}";
    return body;
  });
}
BENCHMARK(BM_ImportBase64ThroughDispatcher_100MB)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
