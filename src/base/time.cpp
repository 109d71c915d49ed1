/*
 * Converts between Unix timestamps, calendar dates and RFC 3339 text, and supplies the current
 * time through a replaceable clock. Formatting splits the seconds into a day number and a second
 * of the day, then turns the day into a date; parsing goes the other way and subtracts the zone
 * offset. The now functions read the clock held in one atomic pointer, which is the system clock
 * until an override swaps it. Nested overrides must end in reverse order, since each puts back the
 * pointer it found.
 */
#include "base/time.h"

#include <fmt/format.h>
#include <time.h>

#include <atomic>
#include <iterator>
#include <limits>

namespace tallow::base {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds toward negative infinity where C++ division truncates, so times before 1970 land on the
// right day: second -1 gives day -1, leaving 86399 as the second of the day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Needs `v` below 100; a larger tens part would give a character that is not a digit.
void put2(char* p, unsigned v) noexcept {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

void append_year(std::int64_t year, std::string& out) {
  if (year >= 0 && year <= 9999) {
    char buf[4];
    auto y = static_cast<unsigned>(year);
    put2(buf, y / 100);
    put2(buf + 2, y % 100);
    out.append(buf, 4);
  } else {
    // The width of five includes the sign, so -1 becomes "-0001" and 10000 becomes "+10000".
    // parse_rfc3339 does not read these forms back.
    fmt::format_to(std::back_inserter(out), "{:+05}", year);
  }
}

// Appends "YYYY-MM-DDTHH:MM:SS" for the whole seconds.
void append_date_time(std::int64_t seconds, std::string& out) {
  std::int64_t days = floor_div(seconds, kSecondsPerDay);
  auto sod = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  CivilDate date = civil_from_days(days);
  append_year(date.year, out);
  char buf[15];
  buf[0] = '-';
  put2(buf + 1, date.month);
  buf[3] = '-';
  put2(buf + 4, date.day);
  buf[6] = 'T';
  put2(buf + 7, sod / 3600);
  buf[9] = ':';
  put2(buf + 10, sod / 60 % 60);
  buf[12] = ':';
  put2(buf + 13, sod % 60);
  out.append(buf, 15);
}

class SystemClock final : public Clock {
 public:
  Timestamp now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Timestamp{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
  }
};

// The slot is built on first use, so code that runs during static initialization already finds a
// valid clock.
std::atomic<const Clock*>& clock_slot() noexcept {
  static std::atomic<const Clock*> slot{&system_clock()};
  return slot;
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) noexcept {
  // Counts from 0000-03-01, so a leap day falls at the end of its year. Day 0 gives z 719468, era
  // 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1970-01-01.
  const std::int64_t z = days + 719'468;
  // The bias makes the division round down for negative `z`, keeping `doe` in its range.
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;                                        // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                  // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;  // [0, 11], March first
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  // January and February count with the year before, matching the March-based years of
  // civil_from_days.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

void append_rfc3339_utc(Timestamp t, std::string& out) {
  append_date_time(t.seconds, out);
  if (std::uint32_t n = t.nanos; n != 0) {
    // The fraction takes the shortest of three, six or nine digits that loses nothing: 5,000,000
    // ns prints as ".005", 1,500 ns as ".000001500".
    int digits = 9;
    if (n % 1'000'000 == 0) {
      n /= 1'000'000;
      digits = 3;
    } else if (n % 1'000 == 0) {
      n /= 1'000;
      digits = 6;
    }
    char buf[10];
    buf[0] = '.';
    // Filling from the right keeps the leading zeros of the fraction.
    for (int i = digits; i >= 1; --i) {
      buf[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    out.append(buf, static_cast<std::size_t>(digits) + 1);
  }
  out.append("+00:00");
}

std::string format_rfc3339_utc(Timestamp t) {
  std::string out;
  // Room for 19 characters of date and time, 10 of fraction and 6 of offset.
  out.reserve(35);
  append_rfc3339_utc(t, out);
  return out;
}

std::string format_utc_seconds_z(std::int64_t seconds) {
  std::string out;
  out.reserve(20);
  append_date_time(seconds, out);
  out.push_back('Z');
  return out;
}

std::uint64_t unix_millis(Timestamp t) noexcept {
  if (t.seconds < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const auto s = static_cast<std::uint64_t>(t.seconds);
  // Saturates instead of wrapping; the 999 leaves room for the milliseconds added below.
  if (s > (kMax - 999) / 1000) return kMax;
  return s * 1000 + t.nanos / 1'000'000;
}

std::uint64_t unix_nanos(Timestamp t) noexcept {
  if (t.seconds < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const auto s = static_cast<std::uint64_t>(t.seconds);
  // The same guard in nanoseconds: anything past 18,446,744,072 seconds returns the maximum.
  if (s > (kMax - 999'999'999) / 1'000'000'000) return kMax;
  return s * 1'000'000'000 + t.nanos;
}

const Clock& system_clock() noexcept {
  static const SystemClock clock;
  return clock;
}

// Stores only the address, so `clock` must outlive the override, and the swap is seen by every
// thread.
ScopedClockOverride::ScopedClockOverride(const Clock& clock) noexcept
    : previous_(clock_slot().exchange(&clock)) {}

ScopedClockOverride::~ScopedClockOverride() { clock_slot().store(previous_); }

const Clock& current_clock() noexcept { return *clock_slot().load(); }

Timestamp ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::set(Timestamp t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

void ManualClock::advance_nanos(std::int64_t nanos) {
  std::lock_guard lock(mutex_);
  // The remainder keeps the sign of `nanos`, so `total` may be negative or exceed a second, and
  // floor_div carries the difference into the seconds. Going back 0.5 s from 10.2 s gives a total
  // of -300,000,000, hence 9 s and 700,000,000 ns.
  std::int64_t total = static_cast<std::int64_t>(now_.nanos) + nanos % 1'000'000'000;
  std::int64_t secs = now_.seconds + nanos / 1'000'000'000 + floor_div(total, 1'000'000'000);
  total -= floor_div(total, 1'000'000'000) * 1'000'000'000;
  now_ = Timestamp{secs, static_cast<std::uint32_t>(total)};
}

Timestamp now_utc() { return current_clock().now(); }

std::string now_rfc3339_utc() { return format_rfc3339_utc(now_utc()); }

namespace {

// `count` decimal digits at `at`, or -1.
std::int64_t digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must already be within 1 to 12, as it indexes the table.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const std::int64_t year = digits(text, 0, 4), month = digits(text, 5, 2),
                     day = digits(text, 8, 2), hour = digits(text, 11, 2),
                     minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // A field that is not all digits arrives as -1 and fails here. Second 60 is let through for leap
  // seconds and runs into the next minute, so 23:59:60 equals 00:00:00 of the following day.
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  if (day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
  std::size_t at = 19;
  std::uint32_t nanos = 0;
  if (text[at] == '.') {
    const std::size_t first = ++at;
    // The scale reaches zero after nine digits, so further digits are accepted but add nothing:
    // the fraction is truncated, not rounded.
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  std::int64_t offset = 0;
  // Text that ends without a zone leaves this empty and is rejected below.
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const std::int64_t oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time east of UTC is ahead of it, so a positive offset is subtracted: 12:00+02:00 is
  // 10:00 UTC.
  return Timestamp{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

std::string now_utc_seconds_z() { return format_utc_seconds_z(now_utc().seconds); }

}  // namespace tallow::base
