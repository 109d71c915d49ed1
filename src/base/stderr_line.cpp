/*
 * Sends the given bytes to stderr unchanged, ignoring write and flush errors.
 */
#include "base/stderr_line.h"

#include <cstdio>

namespace tallow::base {

void write_stderr_line(std::string_view line) noexcept {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tallow::base
