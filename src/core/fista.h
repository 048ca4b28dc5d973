// fista.h: the FISTA iteration shared by the one-shot solver and sessions.
#ifndef KOVRA_FISTA_H
#define KOVRA_FISTA_H

#include "linalg.h"
#include "stop_check.h"

namespace kovra {

struct FistaSettings {
  double step;       // 1 / (n L)
  double threshold;  // lambda / L
  double lambda;     // for the objective only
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

// Runs FISTA on the lasso problem for X (n x p) and y (n), starting from the
// p values in `beta`, and leaves the last iterate in `beta`. Working memory
// is allocated once, before the first iteration. `stop` is asked between
// iterations, once per kWorkBetweenStopChecks multiply-adds (every
// iteration on large X, every few thousand on tiny X), so asking costs
// nothing measurable; it never changes the arithmetic of an iteration.
FistaOutcome run_fista(const arma::mat& X, const arma::vec& y,
                       const FistaSettings& settings, arma::vec& beta,
                       const StopCheck& stop = StopCheck());

}  // namespace kovra

#endif  // KOVRA_FISTA_H
