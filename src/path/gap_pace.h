// gap_pace.h: how many sweeps a penalty's gap still needs, from how fast
// it has been falling.
//
// Once a least-squares working set has settled, each sweep of coordinate
// descent lowers the gap by a steady factor (about fourfold on a sparse
// path), while the step tolerance, tightened tenfold a round, is met after
// a single sweep. Each round was then one sweep and one check of the
// working set, and the checks before the last were sure to fail: about a
// quarter of the time of a wide sparse path. From the fall of the gap
// over the round just checked, the sweeps it needs to reach thresh (with a
// margin) are run before the next check.
#ifndef KOVRA_PATH_GAP_PACE_H
#define KOVRA_PATH_GAP_PACE_H

namespace kovra {
namespace path {

class GapPace {
 public:
  // A new penalty: nothing is known of its pace.
  void restart() { last_gap_ = 0.0; }
  // After a check of the working set found `gap` (relative, above thresh)
  // with `sweeps` sweeps since the check before: the sweeps to run before
  // the next check. One when the gap has no steady fall to go by (the
  // first check of a penalty, a gap that did not fall, or one that fell
  // too slowly for a forecast to be worth trusting).
  int sweeps_before_check(double gap, long long sweeps, double thresh);

 private:
  double last_gap_ = 0.0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_GAP_PACE_H
