#pragma once
// The runs of a kill test: how many (TM_KILL_RUNS, else the test's own default) and the seed of
// the first (TM_KILL_SEED, else a random one); run i has seed first + i, and every run logs its
// seed and kill point, so a failed run can be repeated exactly. The default count is the fixed
// count of the suite's own run, small enough for a loaded 2-core machine: each run draws new
// seeds, so the kill points spread over runs of the suite; a longer run sets TM_KILL_RUNS (the
// `soak` tests do, at thirty times the default).
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "support/testhost_client.h"

namespace tallow::testing {

inline unsigned kill_env_number(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::stoul(text)) : fallback;
}

inline constexpr unsigned kDefaultKillRuns = 10;

struct KillRuns {
  unsigned runs = 0;
  unsigned first_seed = 0;
};

inline KillRuns kill_runs(unsigned default_runs = kDefaultKillRuns) {
  return {kill_env_number("TM_KILL_RUNS", default_runs),
          kill_env_number("TM_KILL_SEED", std::random_device{}())};
}

// A delay drawn evenly from [0, span] by the run's seed.
inline std::chrono::microseconds kill_delay(unsigned seed, std::chrono::microseconds span) {
  std::mt19937 random(seed);
  return std::chrono::microseconds(
      std::uniform_int_distribution<std::int64_t>(0, span.count())(random));
}

inline void log_kill(const std::string& what, unsigned run, unsigned seed,
                     std::chrono::microseconds after, const char* from) {
  std::printf("[kill] %s run %u seed %u: killed %lld us after the %s\n", what.c_str(), run, seed,
              static_cast<long long>(after.count()), from);
  std::fflush(stdout);
}

// Sends the command from a thread of its own and kills the host `after` later; nothing is awaited
// in between. Answers the reply when it came before the kill, else "".
inline std::string invoke_and_kill(Testhost& host, const std::string& command,
                                   const std::string& args, std::chrono::microseconds after) {
  std::string reply;
  std::thread caller([&] { reply = host.invoke(command, args); });
  std::this_thread::sleep_for(after);  // the kill point itself
  host.signal(SIGKILL);
  caller.join();  // its reply came before the kill, or never comes
  return reply;
}

}  // namespace tallow::testing
