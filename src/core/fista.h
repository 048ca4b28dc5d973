// fista.h: the FISTA iteration shared by the one-shot solver and sessions.
#ifndef KOVRA_FISTA_H
#define KOVRA_FISTA_H

#include "linalg.h"
#include "stop_check.h"

namespace kovra {

struct FistaSettings {
  double step;       // 1 / (n L)
  double threshold;  // lambda / L
  double lambda;     // for the objective and the optimality check
  double lipschitz;  // L, for the scale of the optimality check
  int max_iter;      // >= 1
  double tol;        // > 0
  // Iteration in which the stopping test is first applied: 1 from a cold
  // start, 2 after a warm start (a warm start's first step may repeat the
  // stored solution and must not count as convergence).
  int first_tested_iteration;
};

struct FistaOutcome {
  int iterations;
  bool converged;
  // `stop` ended the run: beta holds the last complete iterate and the
  // objective was not computed (NaN).
  bool stopped;
  double objective;  // F at the returned coefficients
};

// How far the optimality conditions of the lasso may be off, in units of
// tol times their scale lambda + L ||beta||, at a point the coefficient-change
// rule calls converged. On well-scaled problems the rule's points lie within
// a few hundred of these units (the momentum can make one change much
// smaller than the distance to the solution); points beyond them are not
// solutions, whatever the rule says.
constexpr double kOptimalityMargin = 1000.0;

// Runs FISTA on the lasso problem for X (n x p) and y (n), starting from the
// p values in `beta`, and leaves the last iterate in `beta`. Working memory
// is allocated once, before the first iteration. `stop` is asked between
// iterations, once per kWorkBetweenStopChecks multiply-adds (every
// iteration on large X, every few thousand on tiny X), so asking costs
// nothing measurable; it never changes the arithmetic of an iteration.
//
// The coefficient change it stops on is relative to max(||beta||, 1), which
// is no test at all for coefficients much smaller than 1 (data on a small
// scale, or the first steps of a warm start), and the momentum can make one
// change small far from the solution. So where that rule says converged,
// the point is checked once against the lasso's optimality conditions (one
// gradient); a point that fails goes on iterating, and counts as converged
// only when a later stop passes the check. A point that passes returns
// exactly what the rule alone returned.
FistaOutcome run_fista(const arma::mat& X, const arma::vec& y,
                       const FistaSettings& settings, arma::vec& beta,
                       const StopCheck& stop = StopCheck());

}  // namespace kovra

#endif  // KOVRA_FISTA_H
