#pragma once
// Times of the auto-extraction queue as stored: RFC 3339 UTC text in the form now_rfc3339_utc
// writes, so text order is time order. Every reading comes from the base clock, which tests
// replace.
#include <cstdint>
#include <string>

#include "base/time.h"

namespace tallow::auto_extraction {

// `t` moved by `millis` (negative: earlier), as RFC 3339 text. Never fails.
std::string rfc3339_plus_millis(base::Timestamp t, std::int64_t millis);

}  // namespace tallow::auto_extraction
