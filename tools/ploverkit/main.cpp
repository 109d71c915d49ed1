// The office command-line tool: `ploverkit <subcommand> [arguments]`.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  // A run parses, copies and compresses parts of megabytes and then exits. Kept on the heap, a
  // freed buffer serves the next one; glibc's default maps each large block afresh and unmaps it
  // when freed, and on a virtual machine those page faults and unmaps cost more than the work.
  constexpr int kLargeBlock = 32 << 20;  // glibc's ceiling for the mapping threshold
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, kLargeBlock);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tallow::ploverkit::CliOutput r = tallow::ploverkit::run_cli(args);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  return static_cast<int>(r.exit);
}
