/*
 * Shifts a timestamp by milliseconds and formats it as text.
 */
#include "auto_extraction/clock_text.h"

namespace tallow::auto_extraction {

std::string rfc3339_plus_millis(base::Timestamp t, std::int64_t millis) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t nanos = static_cast<std::int64_t>(t.nanos) + (millis % 1000) * 1'000'000;
  std::int64_t seconds = t.seconds + millis / 1000;
  // Moving 0.2 s by -1500 ms gives -300'000'000 nanoseconds and -1 second, which becomes
  // 700'000'000 and -2.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  return base::format_rfc3339_utc({seconds, static_cast<std::uint32_t>(nanos)});
}

}  // namespace tallow::auto_extraction
