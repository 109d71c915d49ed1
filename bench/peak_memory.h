#pragma once
// The growth of this process's resident set while a case runs, from the kernel's own figures
// (VmRSS, and the peak VmHWM reset through /proc/self/clear_refs), for the memory benchmarks.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tallow::bench {

inline std::size_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Started where a case begins: the resident set then, and the peak reset to it.
struct PeakMemory {
  std::size_t start_kib = status_kib("VmRSS");
  PeakMemory() { reset_peak(); }

  // How far the peak rose above the start, in MiB.
  double peak_mib() const { return static_cast<double>(status_kib("VmHWM") - start_kib) / 1024.0; }

  // Counters "peak_MiB" and `ratio_name` (the peak as a multiple of `size_bytes`).
  void report(benchmark::State& state, std::size_t size_bytes,
              const std::string& ratio_name = "peak_x_body") const {
    const double peak = peak_mib();
    state.counters["peak_MiB"] = peak;
    state.counters[ratio_name] = peak * 1024.0 * 1024.0 / static_cast<double>(size_bytes);
  }
  // Counter "kept_MiB": what is still resident above the start.
  void report_kept(benchmark::State& state) const {
    const std::size_t now = status_kib("VmRSS");
    state.counters["kept_MiB"] =
        now > start_kib ? static_cast<double>(now - start_kib) / 1024.0 : 0;
  }
};

// `{prefix}[b,b,...]{suffix}`: a JSON array of `n` byte integers of varied values, as file bytes
// are sent to the import.
inline std::string byte_array_body(std::string_view prefix, std::size_t n,
                                   std::string_view suffix) {
  std::string s(prefix);
  s.reserve(s.size() + n * 4 + suffix.size() + 2);
  s += '[';
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    x = x * 1103515245u + 12345u;
    s += std::to_string((x >> 16) & 0xFF);
  }
  s += ']';
  s += suffix;
  return s;
}

// Runs `f` on a thread of its own, as the hosts parse request bodies on theirs (its allocations
// come from a thread's own malloc arena, which gives memory back less readily than the main one).
inline void on_thread(const std::function<void()>& f) { std::thread(f).join(); }

}  // namespace tallow::bench
