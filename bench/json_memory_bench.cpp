// Memory of whole-body parsing: how far the resident set grows while a large body is parsed (and,
// for a byte array, decoded into bytes as a command argument would be), and how much of it stays
// once the tree is gone. Counters, in MiB and as multiples of the body's size:
//   peak_MiB / peak_x_body   the growth of the peak resident set during the parse
//   kept_MiB                 what is still resident above the start once the tree is freed
// Each case runs once; the figures come from the kernel (VmHWM, reset through clear_refs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/codec.h"
#include "json/reader.h"

namespace {

std::size_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measure {
  std::size_t start_kib = status_kib("VmRSS");
  Measure() { reset_peak(); }
  void report(benchmark::State& state, std::size_t body_bytes) const {
    const double peak = static_cast<double>(status_kib("VmHWM") - start_kib) / 1024.0;
    state.counters["peak_MiB"] = peak;
    state.counters["peak_x_body"] = peak * 1024.0 * 1024.0 / static_cast<double>(body_bytes);
  }
  void report_kept(benchmark::State& state) const {
    const std::size_t now = status_kib("VmRSS");
    state.counters["kept_MiB"] =
        now > start_kib ? static_cast<double>(now - start_kib) / 1024.0 : 0;
  }
};

// "[e,e,...,e]" of about `bytes` bytes.
std::string repeated(std::size_t bytes, std::string_view element = "0") {
  std::string s = "[";
  s.reserve(bytes + element.size() + 2);
  s += element;
  while (s.size() + element.size() + 2 < bytes) s.append(",").append(element);
  s += "]";
  return s;
}

// {"fileName":"f.bin","bytes":[...]} holding `n` bytes of varied values.
std::string import_body(std::size_t n) {
  std::string s = R"({"fileName":"f.bin","bytes":[)";
  s.reserve(n * 4 + 64);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    x = x * 1103515245u + 12345u;
    s += std::to_string((x >> 16) & 0xFF);
  }
  s += "]}";
  return s;
}

// Runs on a thread of its own, as the hosts parse on theirs (its allocations come from a
// thread's own malloc arena, which gives memory back less readily than the main one).
void on_thread(const std::function<void()>& f) { std::thread(f).join(); }

struct ImportFile {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
};
TALLOW_JSON_RECORD(ImportFile, "ImportFile", field("fileName", &ImportFile::file_name),
                   field("bytes", &ImportFile::bytes))

void parse_peak(benchmark::State& state, std::string_view element) {
  const std::string body = repeated(std::size_t{100} << 20, element);
  for (auto _ : state) {
    Measure m;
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
  const std::string body = import_body(n);
  for (auto _ : state) {
    Measure m;
    on_thread([&] {
      ImportFile f;
      {
        tallow::json::Value v = tallow::json::parse(body);
        f = tallow::json::from_value<ImportFile>(v);
      }
      benchmark::DoNotOptimize(f);
      const double peak = static_cast<double>(status_kib("VmHWM") - m.start_kib) / 1024.0;
      state.counters["peak_MiB"] = peak;
      state.counters["peak_x_bytes"] = peak * 1024.0 * 1024.0 / static_cast<double>(n);
    });
    m.report_kept(state);
  }
}
BENCHMARK(BM_ImportPeak_Bytes100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
