// stop_check.h: how a long native loop asks its caller whether to stop.
//
// The numerical code knows nothing of R, so it cannot look for Ctrl-C
// itself. A caller that can (the R glue) hands in a StopCheck; loops call it
// between units of work and, when it answers true, leave at the next point
// where their state is consistent and report that they were stopped. The
// check must be cheap to call often: the R glue reads a clock and asks R
// only every few milliseconds. A default StopCheck never stops, so the
// C API and the tests run exactly as before.
#ifndef KOVRA_STOP_CHECK_H
#define KOVRA_STOP_CHECK_H

namespace kovra {

struct StopCheck {
  bool (*requested)(void* context) = nullptr;
  void* context = nullptr;

  bool operator()() const { return requested != nullptr && requested(context); }
};

// How much work a loop does between two questions, in multiply-adds: about
// a millisecond at memory speed. A loop over a large X asks once per pass;
// one over a tiny X asks every few thousand passes instead of paying a
// clock read every few hundred nanoseconds.
constexpr double kWorkBetweenStopChecks = 1048576.0;

// What the internal solver functions return, besides the C interface's
// 0 (success) and 1 (rejected), when a StopCheck ended them. It never
// leaves through the C interface, whose functions take no StopCheck.
constexpr int kStatusStopped = 2;

}  // namespace kovra

#endif  // KOVRA_STOP_CHECK_H
