#pragma once
// The constant answer of `health`: the core responds, and which build it is.
#include <string>

#include "json/codec.h"

namespace tallow::commands::system {

struct HealthReport {
  bool ok = true;
  std::string backend;  // the host framework, a fixed lower-case word
  std::string version;  // the application's version
  std::string arch;     // the processor architecture of the build, e.g. "x86_64"

  bool operator==(const HealthReport&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(HealthReport);

}  // namespace tallow::commands::system
