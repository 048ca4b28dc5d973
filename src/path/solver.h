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
#include "support_factor.h"

namespace kovra {
namespace path {

struct InnerOutcome {
  long long sweeps = 0;
  bool stopped = false;    // `stop` asked to end
  bool converged = false;  // a sweep moved less than `tol`
};

// The model's residuals after its last few sweeps over the non-zero
// coefficients, for a dual point extrapolated from them. Once the support
// is settled those sweeps repeat one linear map, so the residuals approach
// their limit along a few slow directions; an affine combination of the
// last ones (Anderson's) cancels most of them, and its optimality
// conditions are met far more tightly than those of the last residual
// itself, whose duality gap falls only as the square root of the distance
// to the optimum.
class ResidualTrail {
 public:
  void record(const GaussianModel& model);
  // Forgets the kept residuals (the iterates jumped: an extrapolated
  // point was taken, or the support changed).
  void clear() { count_ = 0; }
  // The extrapolated residual into out (n); false when too few residuals
  // were kept or the combination is not defined.
  bool extrapolate(std::vector<double>& out) const;

 private:
  static constexpr int kKept = 6;
  std::vector<double> kept_[kKept];
  int count_ = 0;  // residuals recorded since the last clear()
};

// Cyclic coordinate descent. After each sweep over the whole set it sweeps
// the non-zero coefficients alone until they settle, as glmnet does: most
// of the work is there, and zeros rarely move. `extrapolated` adds, after
// every few of those sweeps, an Anderson extrapolation of the last ones,
// kept when it lowers the objective. It costs a few passes over the
// residual where the model keeps one (the residuals after those sweeps are
// combined as the coefficients are: GaussianModel::copy_state()), and
// otherwise a move of each non-zero coefficient as well.
// With `trail`, the residual after each sweep over the non-zero
// coefficients is recorded there.
InnerOutcome coordinate_descent(GaussianModel& model,
                                const std::vector<CoefPenalty>& penalty,
                                const std::vector<int>& set, double tol,
                                long long max_sweeps, const StopCheck& stop,
                                bool extrapolated = false,
                                ResidualTrail* trail = nullptr);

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
// was taken. With `factor`, the factor of the last step's support is
// updated rather than formed again (the model's Gram must be the one it was
// made with; a changed ridge part refactors: support_factor.h).
bool newton_on_support(GaussianModel& model,
                       const std::vector<CoefPenalty>& penalty,
                       SupportFactor* factor = nullptr);

// What that Newton step costs from scratch, in multiply-adds: the
// factorisation, and the support's Gram unless it is at hand (`gram`; else
// its products over n rows). Infinite with no non-zero coefficient.
double newton_cost(const GaussianModel& model, bool gram, int n);

// Whether a step costing `cost` is cheaper than the `sweeps` sweeps of the
// set made since the last one, at `move_cost` per coordinate step (n on
// the residual, the length of a Gram column on a Gram).
bool newton_affordable(double cost, std::size_t set_size, long long sweeps,
                       int move_cost);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_SOLVER_H
