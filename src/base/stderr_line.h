#pragma once
// Lines on the standard error stream, for the progress and failure notes that have no other
// place to go (no log sink is installed).
#include <string_view>

namespace tallow::base {

// Writes `line` as given (the caller ends it with "\n") in one call and flushes. A failing write is
// ignored: there is nowhere left to report it.
void write_stderr_line(std::string_view line) noexcept;

}  // namespace tallow::base
