// The office command-line tool: `ploverkit <subcommand> [arguments]`.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tallow::ploverkit::CliOutput r = tallow::ploverkit::run_cli(args);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  return static_cast<int>(r.exit);
}
