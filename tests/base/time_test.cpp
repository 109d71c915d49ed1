/*
 * Checks the conversion of a Timestamp, whole seconds since 1970 plus nanoseconds, to RFC 3339
 * text and back, along with the calendar arithmetic on day numbers, the unsigned Unix counts and
 * the replaceable clock. Many cases reuse the second 1709622489, which is 2024-03-05T07:08:09 UTC.
 * The clock is shared state: an override changes what the now functions read until its scope ends,
 * so the last test reads the real clock only after its overrides are gone.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace tallow::base {
namespace {

TEST(Rfc3339, FormatsTable) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120'000'000 ns gives
  // .120, 100'000 ns gives .000100 and 5 ns gives .000000005.
  const Case cases[] = {
      {1709622489, 0, "2024-03-05T07:08:09+00:00"},
      {1709622489, 120'000'000, "2024-03-05T07:08:09.120+00:00"},
      {1709622489, 123'000, "2024-03-05T07:08:09.000123+00:00"},
      {1709622489, 5, "2024-03-05T07:08:09.000000005+00:00"},
      {1709622489, 123'456'789, "2024-03-05T07:08:09.123456789+00:00"},
      {1709622489, 1'000'000, "2024-03-05T07:08:09.001+00:00"},
      {1709622489, 100'000, "2024-03-05T07:08:09.000100+00:00"},
      {1709622489, 999'999'999, "2024-03-05T07:08:09.999999999+00:00"},
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {951868799, 0, "2000-02-29T23:59:59+00:00"},
      {-2203891200, 0, "1900-03-01T00:00:00+00:00"},
      {4107499200, 0, "2100-02-28T12:00:00+00:00"},
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      // Before 1970: the real date; the fraction still counts forward from the whole second.
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
      {-62135596800, 0, "0001-01-01T00:00:00+00:00"},
      {-62167219200, 0, "0000-01-01T00:00:00+00:00"},
      // Outside four digits: signed expanded years.
      {-62198755200, 0, "-0001-01-01T00:00:00+00:00"},
      {253402300800, 0, "+10000-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_utc({c.seconds, c.nanos}), c.text) << c.seconds << "." << c.nanos;
  }
  EXPECT_EQ(format_utc_seconds_z(1741340465), "2025-03-07T09:41:05Z");
  EXPECT_EQ(format_utc_seconds_z(-1), "1969-12-31T23:59:59Z");

  // Starts from a string with text in it, since appending has to keep what is already there.
  std::string out = "t=";
  append_rfc3339_utc({0, 5}, out);
  EXPECT_EQ(out, "t=1970-01-01T00:00:00.000000005+00:00");
}

// Byte order matches time order despite the varying fraction lengths because '+' sorts before '.'
// and before the digits: "09+00:00" < "09.120+00:00" < "09.120001+00:00". This holds for
// four-digit years only, as a sign in front would break it.
TEST(Rfc3339, TextOrderIsTimeOrder) {
  // Same date, hour and minute (where the fraction lengths differ most) plus spread-out instants.
  std::vector<Timestamp> times = {{1709622489, 0},           {1709622489, 120'000'000},
                                  {1709622489, 123'456'000}, {1709622489, 123'456'001},
                                  {1709622490, 0},           {1709622489, 1}};
  // The fixed seed gives the same instants on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  const std::uint32_t grains[] = {1'000'000'000, 1'000'000, 1'000, 1};
  for (int i = 0; i < 4000; ++i) {
    // Odd rounds fall within the minute 07:08, where only seconds and fraction decide the order.
    // Even rounds spread from year 0000 upwards and end well before year 10000, so no signed year
    // appears.
    std::int64_t secs = i % 2 ? 1709622480 + static_cast<std::int64_t>(rng() % 60)
                              : static_cast<std::int64_t>(rng() % 253402300800) - 62167219200;
    std::uint32_t grain = grains[rng() % 4];
    // Dividing and multiplying by the grain clears the lower digits: with 1'000, 123'456'789
    // becomes 123'456'000 and prints six digits. The largest grain always leaves 0, hence no
    // fraction.
    times.push_back({secs, static_cast<std::uint32_t>(rng() % 1'000'000'000) / grain * grain});
  }
  std::sort(times.begin(), times.end());
  for (std::size_t i = 1; i < times.size(); ++i) {
    std::string a = format_rfc3339_utc(times[i - 1]);
    std::string b = format_rfc3339_utc(times[i]);
    if (times[i - 1] == times[i]) {
      EXPECT_EQ(a, b);
    } else {
      EXPECT_LT(a, b);
    }
  }
}

TEST(Rfc3339, ParsesInstantsInAnyOffsetAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<Timestamp> instant;
  };
  // An offset is taken off to reach UTC, so 15:38:09+08:30 is 07:08:09Z, and 23:08:09-08:00 on the
  // day before is the same instant. Fraction digits past the ninth are dropped, not rounded. A
  // missing offset, an offset without its colon, or trailing text refuses the whole input.
  const Case cases[] = {
      {"2024-03-05T07:08:09Z", Timestamp{1709622489, 0}},
      {"2024-03-05t07:08:09z", Timestamp{1709622489, 0}},
      {"2024-03-05T07:08:09+00:00", Timestamp{1709622489, 0}},
      {"2024-03-05T07:08:09.048337014+00:00", Timestamp{1709622489, 48'337'014}},
      {"2024-03-05T07:08:09.5Z", Timestamp{1709622489, 500'000'000}},
      {"2024-03-05T07:08:09.1234567891Z", Timestamp{1709622489, 123'456'789}},
      {"2024-03-05T15:38:09+08:30", Timestamp{1709622489, 0}},
      {"2024-03-04T23:08:09-08:00", Timestamp{1709622489, 0}},
      {"1969-12-31T23:59:59Z", Timestamp{-1, 0}},
      {"2000-02-29T00:00:00Z", Timestamp{951782400, 0}},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-05T24:00:00Z", std::nullopt},
      {"2024-03-05T07:08:09", std::nullopt},
      {"2024-03-05T07:08:09.Z", std::nullopt},
      {"2024-03-05T07:08:09+0800", std::nullopt},
      {"2024-03-05 07:08:09Z", std::nullopt},
      {"2024-3-5T07:08:09Z", std::nullopt},
      {"2024-03-05T07:08:09Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.instant) << c.text;
  // What the formatters write reads back as the same instant.
  for (const Timestamp t : {Timestamp{1709622489, 123'000}, Timestamp{-1, 500'000'000},
                            Timestamp{253402300799, 999'999'999}}) {
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(t)), t);
    // This form has no fraction, so {-1, 500'000'000} reads back as {-1, 0}.
    EXPECT_EQ(parse_rfc3339(format_utc_seconds_z(t.seconds)), (Timestamp{t.seconds, 0}));
  }
}

TEST(CivilDays, RoundTripsAndStepsOneDay) {
  // One full 400-year cycle around the epoch, then far-away days.
  CivilDate prev = civil_from_days(-146'097 / 2 - 1);
  for (std::int64_t d = -146'097 / 2; d < 146'097 / 2; ++d) {
    CivilDate c = civil_from_days(d);
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
    bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
    bool next_month = c.year == prev.year && c.month == prev.month + 1 && c.day == 1;
    bool next_year =
        c.year == prev.year + 1 && c.month == 1 && prev.month == 12 && c.day == 1 && prev.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << d;
    prev = c;
  }
  // The two large values, times 86'400 seconds, come just inside the range of a signed 64-bit
  // count of seconds. The third is the first day of year 10000.
  for (std::int64_t d :
       {INT64_C(-106'751'991'167'300), INT64_C(106'751'991'167'300), INT64_C(2'932'897)}) {
    CivilDate c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
  EXPECT_EQ(civil_from_days(2'932'897), (CivilDate{10000, 1, 1}));
}

// Millisecond counts drop the rest, so 123'999'999 ns adds 123. Instants before 1970 give 0, even
// one a single millisecond early, and counts too large for 64 bits stop at UINT64_MAX instead of
// wrapping.
TEST(UnixCounts, ClampAtEpochAndSaturate) {
  EXPECT_EQ(unix_millis({1709622489, 123'999'999}), 1709622489123u);
  EXPECT_EQ(unix_nanos({1709622489, 5}), 1709622489000000005u);
  EXPECT_EQ(unix_millis({-1, 999'000'000}), 0u);
  EXPECT_EQ(unix_nanos({-5, 0}), 0u);
  EXPECT_EQ(unix_nanos({INT64_MAX, 0}), UINT64_MAX);
  EXPECT_EQ(unix_millis({INT64_MAX, 0}), UINT64_MAX);
}

TEST(Clock, OverrideFixesEveryReadingAndRestores) {
  // Declared outside the override's scope because the override refers to this object rather than a
  // copy, so the clock has to outlive it.
  ManualClock clock({1709622489, 120'000'000});
  {
    ScopedClockOverride use(clock);
    EXPECT_EQ(now_rfc3339_utc(), "2024-03-05T07:08:09.120+00:00");
    // Steps back across a second: from 09.120 this borrows one second and leaves 08.999999999. The
    // next step adds 2.000000001 s and carries to exactly 11.
    clock.advance_nanos(-120'000'001);
    EXPECT_EQ(now_utc(), (Timestamp{1709622488, 999'999'999}));
    clock.advance_nanos(2'000'000'001);
    EXPECT_EQ(now_utc(), (Timestamp{1709622491, 0}));
    EXPECT_EQ(now_utc_seconds_z(), "2024-03-05T07:08:11Z");
    ManualClock inner({0, 0});
    {
      ScopedClockOverride nested(inner);
      EXPECT_EQ(now_rfc3339_utc(), "1970-01-01T00:00:00+00:00");
    }
    // Ending the nested override brings back the outer clock, not the system one. Comparing
    // addresses shows which clock is in use, whatever time it reads.
    EXPECT_EQ(&current_clock(), &clock);
  }
  EXPECT_EQ(&current_clock(), &system_clock());
  // The real clock reads about now (after 2024, and ticking in nanoseconds below one second).
  Timestamp t = now_utc();
  EXPECT_GT(t.seconds, 1709622489);
  EXPECT_LT(t.nanos, 1'000'000'000u);
}

}  // namespace
}  // namespace tallow::base
