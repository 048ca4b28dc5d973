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

}  // namespace kovra

#endif  // KOVRA_STOP_CHECK_H
