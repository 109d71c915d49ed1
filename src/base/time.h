#pragma once
// Wall-clock times as stored and shown: RFC 3339 text in UTC, the whole-second "...Z" form that
// SQLite's strftime writes, and counts since the Unix epoch. Every reading goes through one
// replaceable clock so tests can fix the time.
//
// Calendar: proleptic Gregorian over the whole 64-bit range of seconds. Times before 1970 are
// written as the dates they denote (1969-12-31T23:59:59.500+00:00). Years 0000..9999 take four
// digits; a year outside that range is written with its sign and at least four digits ("+10000",
// "-0001"), as ISO 8601 writes expanded years. Texts compare in time order only inside 0000..9999.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tallow::base {

// An instant as seconds since 1970-01-01T00:00:00Z (floor) and the nanoseconds after them.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 ..= 999'999'999

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// Civil date in the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 ..= 12
  unsigned day = 1;    // 1 ..= 31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 -> civil date and back (Howard Hinnant's algorithms; exact for any input
// whose year fits in 64 bits).
CivilDate civil_from_days(std::int64_t days) noexcept;
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;

// "2024-03-05T07:08:09+00:00"; the fraction only when `nanos` is not zero: ".120" (whole
// milliseconds), ".000123" (whole microseconds) or all nine digits.
std::string format_rfc3339_utc(Timestamp t);
void append_rfc3339_utc(Timestamp t, std::string& out);

// "2025-03-07T09:41:05Z": whole seconds, the fraction dropped, letter Z.
std::string format_utc_seconds_z(std::int64_t seconds);

// Reads an RFC 3339 date-time with a four-digit year: "2024-03-05T07:08:09Z",
// "2024-03-05T07:08:09.048337014+00:00", "2024-03-05T15:08:09+08:00" ('T' and 'Z' in either
// case; fraction digits past the ninth are dropped). None when the text is not such a time or
// names no real date.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// Counts since the epoch; 0 for an instant before it, saturating at the top of the type.
std::uint64_t unix_millis(Timestamp t) noexcept;
std::uint64_t unix_nanos(Timestamp t) noexcept;

// The clock every reading below uses.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp now() const = 0;
};

// CLOCK_REALTIME.
const Clock& system_clock() noexcept;

// Test hook: while an override lives, every reading in the process uses its clock. Overrides nest
// (the destructor restores the previous clock); they are meant for tests only.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(const Clock& clock) noexcept;
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  const Clock* previous_;
};

// The clock now in use: the system clock unless an override is active.
const Clock& current_clock() noexcept;

// A clock that reads what the test set; safe to read from several threads.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Timestamp start = {}) : now_(start) {}
  Timestamp now() const override;
  void set(Timestamp t);
  void advance_nanos(std::int64_t nanos);

 private:
  mutable std::mutex mutex_;
  Timestamp now_;
};

// Readings of the current clock.
Timestamp now_utc();
std::string now_rfc3339_utc();
std::string now_utc_seconds_z();

}  // namespace tallow::base
