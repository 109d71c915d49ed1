#pragma once
// Runs a tool nobody on the project wrote (exiftool, ffmpeg, qpdf, qrencode, ...) to make a test's
// input or to serve as its oracle.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.h"

namespace tallow::testing {

// The tool's whole result, its environment inherited; it is ended after `timeout`.
inline base::ProcessResult run_external(std::vector<std::string> argv,
                                        std::chrono::milliseconds timeout) {
  base::ProcessOptions options;
  options.argv = std::move(argv);
  options.inherit_env = true;
  options.timeout = timeout;
  return base::run_process(options);
}

// The tool's standard output; throws when it cannot start or does not exit with 0.
inline std::string run_tool(std::vector<std::string> argv) {
  base::ProcessOptions options;
  options.argv = std::move(argv);
  options.inherit_env = true;
  const base::ProcessResult result = base::run_process(options);
  if (!result.success())
    throw std::runtime_error(options.argv[0] + " failed: " + result.stderr_data);
  return result.stdout_data;
}

}  // namespace tallow::testing
