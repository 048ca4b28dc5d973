// gap_pace.cpp: see gap_pace.h.
#include "gap_pace.h"

#include <cmath>

namespace kovra {
namespace path {

namespace {

// The forecast aims this far below thresh, so that a sweep that falls a
// little short of the pace still ends the penalty at the next check.
constexpr double kAim = 0.5;
// Falls slower than this a sweep are no pace to forecast from: the working
// set is still moving, and the tolerance's own rounds decide.
constexpr double kSlowestFall = 0.5;
// Never more sweeps ahead than this between two checks.
constexpr int kMostAhead = 8;

}  // namespace

int GapPace::sweeps_before_check(double gap, long long sweeps,
                                 double thresh) {
  const double before = last_gap_;
  last_gap_ = gap;
  if (!(before > 0.0) || !(gap > 0.0) || !(gap < before) || sweeps < 1 ||
      !(thresh > 0.0)) {
    return 1;
  }
  const double fall = std::pow(gap / before, 1.0 / static_cast<double>(sweeps));
  if (!(fall < kSlowestFall)) return 1;
  const double needed = std::log(gap / (kAim * thresh)) / -std::log(fall);
  if (!(needed > 1.0)) return 1;
  if (needed >= kMostAhead) return kMostAhead;
  return static_cast<int>(std::ceil(needed));
}

}  // namespace path
}  // namespace kovra
