// lipschitz.h: the step-size constants of FISTA for the lasso.
//
// The smooth part f(beta) = ||y - X beta||^2 / (2n) has a gradient that is
// Lipschitz with constant L = lambda_max(X'X) / n. Both solvers take their
// step 1/(n L) and their soft-threshold lambda / L from here, so a session
// and a one-shot fit on the same X use the same constants.
#ifndef KOVRA_LIPSCHITZ_H
#define KOVRA_LIPSCHITZ_H

#include "stop_check.h"

namespace kovra {

// Largest eigenvalue of X'X by 100 power-iteration steps from the fixed
// start vector (sin 1, ..., sin p), normalised. Never negative, never NaN:
// a zero, vanishing or NaN-producing X gives 0. X is n x p, read in place.
// Throws std::bad_alloc if its three working vectors cannot be allocated.
double estimate_max_eigenvalue(const double* X, int n, int p);

// The same estimate, asking `stop` between power steps (once per
// kWorkBetweenStopChecks multiply-adds, as the FISTA loop does). Returns true and sets *mu, or
// returns false and leaves *mu alone when `stop` asked to stop.
bool estimate_max_eigenvalue(const double* X, int n, int p,
                             const StopCheck& stop, double* mu);

struct StepConstants {
  double lipschitz;  // max(mu / n, 1e-12)
  double step_size;  // 1 / (n * lipschitz)
};

// The constants derived from the eigenvalue estimate mu for n observations.
StepConstants step_constants(double mu, int n);

}  // namespace kovra

#endif  // KOVRA_LIPSCHITZ_H
