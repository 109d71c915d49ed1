#pragma once
// The CPU a case spends in every thread of this process and in the child processes it waited
// for, per iteration, as the counter "cpu_all_ms". Google Benchmark's CPU column counts the
// benchmark's own thread only: a reference tool run as a child shows next to nothing there, and a
// call of ours that works on other threads too little. Wall time is the other fair figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace tallow::bench {

class ProcessCpu {
 public:
  ProcessCpu() : start_(now()) {}

  // Sets "cpu_all_ms" on `state`: the CPU since construction, per iteration.
  void report(benchmark::State& state) const {
    state.counters["cpu_all_ms"] =
        benchmark::Counter((now() - start_) * 1e3, benchmark::Counter::kAvgIterations);
  }

 private:
  static double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  }
  static double now() {
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
  }

  double start_;
};

}  // namespace tallow::bench
