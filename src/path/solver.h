// solver.h: the inner solvers, which minimise the penalised loss over a
// working set of coefficients (the others held where they are).
//
// Both take the same problem and return the same outcome, so the path is
// written once and the choice of solver is one setting. They stop when a
// sweep over the set moves the loss by less than `tol` (the largest
// H_jj * change^2), when `max_sweeps` sweeps are spent, or when `stop` asks;
// whether that is accurate enough is for the certificate to say.
#ifndef KOVRA_PATH_SOLVER_H
#define KOVRA_PATH_SOLVER_H

#include <vector>

#include "gaussian_model.h"
#include "penalty.h"
#include "stop_check.h"

namespace kovra {
namespace path {

struct InnerOutcome {
  long long sweeps = 0;
  bool stopped = false;    // `stop` asked to end
  bool converged = false;  // a sweep moved less than `tol`
};

// Cyclic coordinate descent. After each sweep over the whole set it sweeps
// the non-zero coefficients alone until they settle, as glmnet does: most
// of the work is there, and zeros rarely move.
InnerOutcome coordinate_descent(GaussianModel& model,
                                const std::vector<CoefPenalty>& penalty,
                                const std::vector<int>& set, double tol,
                                long long max_sweeps, const StopCheck& stop);

// FISTA with a step from the set's own largest curvature (power iteration)
// and adaptive restart (the momentum is dropped whenever it points uphill).
InnerOutcome fista(GaussianModel& model,
                   const std::vector<CoefPenalty>& penalty,
                   const std::vector<int>& set, double tol,
                   long long max_sweeps, const StopCheck& stop);

// One Newton step on the support: with the signs and the free coefficients
// of the current solution held, the penalised loss is quadratic and its
// minimiser solves (G_FF + diag(k_F)) d = g_F - a_F sign(b_F) - k_F b_F. The
// step goes as far as the first coefficient that reaches zero (which then
// leaves the support) or a limit, and is kept only if it lowers the
// objective; it finishes in one or a few solves what coordinate descent
// approaches slowly on strongly correlated columns. Returns whether a step
// was taken.
bool newton_on_support(GaussianModel& model,
                       const std::vector<CoefPenalty>& penalty);

// Whether that Newton step costs less than `sweeps` sweeps of the set have
// (in multiply-adds, n rows; with a Gram the sweeps cost less and so must
// the step).
bool newton_affordable(const GaussianModel& model, std::size_t set_size,
                       long long sweeps, bool gram, int n);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_SOLVER_H
