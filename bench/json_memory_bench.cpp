// Memory of whole-body parsing: how far the resident set grows while a large body is parsed (and,
// for a byte array, decoded into bytes as a command argument would be), and how much of it stays
// once the tree is gone. Counters, in MiB and as multiples of the body's size:
//   peak_MiB / peak_x_body   the growth of the peak resident set during the parse
//   kept_MiB                 what is still resident above the start once the tree is freed
// Each case runs once; the figures come from the kernel (VmHWM, reset through clear_refs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/reader.h"
#include "peak_memory.h"

namespace {

using tallow::bench::on_thread;
using tallow::bench::PeakMemory;

// "[e,e,...,e]" of about `bytes` bytes.
std::string repeated(std::size_t bytes, std::string_view element = "0") {
  std::string s = "[";
  s.reserve(bytes + element.size() + 2);
  s += element;
  while (s.size() + element.size() + 2 < bytes) s.append(",").append(element);
  s += "]";
  return s;
}

struct ImportFile {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
};
TALLOW_JSON_RECORD(ImportFile, "ImportFile", field("fileName", &ImportFile::file_name),
                   field("bytes", &ImportFile::bytes))

void parse_peak(benchmark::State& state, std::string_view element) {
  const std::string body = repeated(std::size_t{100} << 20, element);
  for (auto _ : state) {
    PeakMemory m;
    on_thread([&] {
      tallow::json::Value v = tallow::json::parse(body);
      benchmark::DoNotOptimize(v);
      m.report(state, body.size());
    });
    m.report_kept(state);
  }
}
// Zeros are kept as bytes; -1 and [] are the smallest texts for a value of 16 bytes.
void BM_ParsePeak_Zeros100MB(benchmark::State& state) { parse_peak(state, "0"); }
BENCHMARK(BM_ParsePeak_Zeros100MB)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ParsePeak_MinusOnes100MB(benchmark::State& state) { parse_peak(state, "-1"); }
BENCHMARK(BM_ParsePeak_MinusOnes100MB)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ParsePeak_EmptyLists100MB(benchmark::State& state) { parse_peak(state, "[]"); }
BENCHMARK(BM_ParsePeak_EmptyLists100MB)->Iterations(1)->Unit(benchmark::kMillisecond);
// Lists nested 100 deep: a container per two bytes of text.
void BM_ParsePeak_NestedLists100MB(benchmark::State& state) {
  parse_peak(state, std::string(100, '[') + std::string(100, ']'));
}
BENCHMARK(BM_ParsePeak_NestedLists100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// 100 MiB of file bytes sent as a JSON array, decoded into bytes through the value path.
void BM_ImportPeak_Bytes100MB(benchmark::State& state) {
  const std::size_t n = std::size_t{100} << 20;
  const std::string body =
      tallow::bench::byte_array_body(R"({"fileName":"f.bin","bytes":)", n, "}");
  for (auto _ : state) {
    PeakMemory m;
    on_thread([&] {
      ImportFile f;
      {
        tallow::json::Value v = tallow::json::parse(body);
        f = tallow::json::from_value<ImportFile>(v);
      }
      benchmark::DoNotOptimize(f);
      m.report(state, n, "peak_x_bytes");
    });
    m.report_kept(state);
  }
}
BENCHMARK(BM_ImportPeak_Bytes100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
