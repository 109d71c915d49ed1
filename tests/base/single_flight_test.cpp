/*
 * Checks that a flight admits one holder at a time and is freed when the holding Hold is
 * destroyed, or by end() once keep() was called.
 */
#include "base/single_flight.h"

#include <gtest/gtest.h>

namespace tallow::base {
namespace {

TEST(SingleFlightTest, ASecondCallerIsTurnedAwayUntilTheFirstEnds) {
  SingleFlight flight;
  {
    SingleFlight::Hold first = flight.try_begin();
    ASSERT_TRUE(first);
    EXPECT_FALSE(flight.try_begin());
    SingleFlight::Hold moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_FALSE(flight.try_begin());  // the moved hold still holds
  }
  SingleFlight::Hold again = flight.try_begin();
  EXPECT_TRUE(again);
}

TEST(SingleFlightTest, AKeptFlightStaysTakenUntilEnded) {
  SingleFlight flight;
  {
    SingleFlight::Hold hold = flight.try_begin();
    ASSERT_TRUE(hold);
    hold.keep();
  }
  EXPECT_FALSE(flight.try_begin());
  flight.end();
  EXPECT_TRUE(flight.try_begin());
}

// The refused Hold is destroyed at its closing brace; that must not free the flight, which the
// first Hold still owns.
TEST(SingleFlightTest, ATurnedAwayCallerDoesNotEndTheFlight) {
  SingleFlight flight;
  SingleFlight::Hold first = flight.try_begin();
  { SingleFlight::Hold refused = flight.try_begin(); }
  EXPECT_FALSE(flight.try_begin());
}

}  // namespace
}  // namespace tallow::base
