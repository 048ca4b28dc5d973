// test_gap_pace.cpp: the sweeps a penalty's gap is forecast to need
// (gap_pace.h).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "gap_pace.h"

namespace {

namespace kp = kovra::path;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// From the fall of the gap since the last check: enough sweeps to reach
// half of thresh at that pace, none beyond the cap, and a single sweep
// whenever there is no steady fall to go by.
TEST(GapPace, ForecastsTheSweepsFromTheLastFall) {
  struct Case {
    std::string what;
    double before;        // the gap at the check before (0: none)
    double gap;           // the gap now
    long long sweeps;     // sweeps between the two
    int expected;
  };
  const double thresh = 1e-7;
  const std::vector<Case> cases = {
      {"first check of a penalty", 0.0, 1e-5, 1, 1},
      // 4x a sweep, 2.9e-6 -> 5e-8 needs log(58) / log(4) = 2.9 sweeps.
      {"fourfold a sweep", 1.16e-5, 2.9e-6, 1, 3},
      // The same fall spread over three sweeps is 0.63 a sweep: too slow.
      {"slow fall", 1.16e-5, 2.9e-6, 3, 1},
      // 16x over two sweeps is 4x a sweep again.
      {"fall over two sweeps", 4.64e-5, 2.9e-6, 2, 3},
      {"within one sweep of thresh", 1.5e-6, 1.5e-7, 1, 1},
      // 2.5x a sweep from 4e-2 would need 15 sweeps.
      {"far off, capped", 1e-1, 4e-2, 1, 8},
      {"gap that rose", 1e-6, 2e-6, 1, 1},
      {"gap that did not move", 1e-6, 1e-6, 1, 1},
      {"NaN gap", 1e-6, kNaN, 1, 1},
  };
  for (const Case& c : cases) {
    kp::GapPace pace;
    if (c.before > 0.0) pace.sweeps_before_check(c.before, 1, thresh);
    EXPECT_EQ(pace.sweeps_before_check(c.gap, c.sweeps, thresh), c.expected)
        << c.what;
  }
  // A restart forgets the last gap: the next check has nothing to go by.
  kp::GapPace pace;
  pace.sweeps_before_check(1.16e-5, 1, thresh);
  pace.restart();
  EXPECT_EQ(pace.sweeps_before_check(2.9e-6, 1, thresh), 1);
  EXPECT_EQ(pace.sweeps_before_check(7.25e-7, 1, thresh), 2);
}

}  // namespace
