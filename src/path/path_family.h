// path_family.h: what the path driver needs of a family (least squares,
// logistic, ...), and nothing more.
//
// The driver (path_driver.cpp) owns the penalty loop: lambda_max and the
// sequence, the working set and the strong rule, the growth by columns that
// break their optimality conditions, the tightening of the inner tolerance,
// interrupts, recording and the early end of a generated sequence. A family
// owns its loss and everything that depends on it:
//   - the state at the current coefficients (residual, linear predictor,
//     Gram, ...) and the inner solver that lowers the penalised loss on a
//     working set;
//   - g_j, minus the gradient of the loss along standardised column j;
//   - the dual point and the duality gap that certify a solution;
//   - the deviance, and glmnet's rule for when its growth has levelled off.
// Coefficients are on the standardised scale of the Prepared problem; the
// driver turns them into the user's scale when it records them.
//
// Adding a family is one new implementation of this interface plus one
// line in make_family() (path_driver.cpp).
#ifndef KOVRA_PATH_PATH_FAMILY_H
#define KOVRA_PATH_PATH_FAMILY_H

#include <vector>

#include "certificate.h"
#include "penalty.h"
#include "solver.h"
#include "stop_check.h"

namespace kovra {
namespace path {

class PathFamily {
 public:
  virtual ~PathFamily() = default;

  // Fits the null model: the intercept and every column whose penalty
  // factor is 0 (within its limits), before any penalty bites. Returns the
  // passes spent, or -1 when `stop` asked to end.
  virtual long long fit_null(long long budget, const StopCheck& stop) = 0;
  // Whether the response leaves nothing for any column to explain (so no
  // sequence of penalties can be generated).
  virtual bool flat() const { return false; }
  // The null deviance on the user's scale (weights as given).
  virtual double null_deviance() const = 0;
  // The fraction of the null deviance explained at the current point.
  virtual double deviance_ratio() const = 0;
  // glmnet's rule for ending a generated sequence once the fit has levelled
  // off, from the deviance ratios recorded so far (this penalty's last); the
  // rule on the ratio's growth applies only when `growth` (glmnet drops it
  // when a coefficient has a limit at 0).
  virtual bool deviance_settled(const std::vector<double>& ratios,
                                bool growth) const = 0;

  // g for every column, or for the listed ones (into g[j]).
  virtual void all_gradients(double* g) = 0;
  virtual void some_gradients(const std::vector<int>& cols, double* g) = 0;
  // The gradients read by the check after a penalty: a family may skip
  // columns it can prove cannot break their conditions (`allowed`), keeping
  // their last value. Returns the columns skipped.
  virtual long long check_gradients(const std::vector<CoefPenalty>& penalty,
                                    bool allowed, double* g) {
    (void)penalty;
    (void)allowed;
    all_gradients(g);
    return 0;
  }
  // Whether every gradient is kept up to date for free (a Gram), so that a
  // certificate restricted to the working set saves nothing.
  virtual bool gradients_free() const { return false; }

  // The inner solver: one round of at most `budget` sweeps on the working
  // set `set` at `lambda`, aiming at steps that move the objective by less
  // than `tol`. The round may end sooner (the family's own choice), and
  // `converged` says that its steps have settled.
  virtual InnerOutcome solve(const std::vector<CoefPenalty>& penalty,
                             double lambda, const std::vector<int>& set,
                             double tol, long long budget,
                             const StopCheck& stop) = 0;
  // A step that the driver tries when the inner solver crawls (a Newton
  // step on the support, say); may do nothing.
  virtual void accelerate(const std::vector<CoefPenalty>& penalty,
                          const std::vector<int>& set) {
    (void)penalty;
    (void)set;
  }
  // Moves to the standardised coefficients b with intercept base b0 when
  // the objective at `penalty` is lower there than at the current point;
  // returns whether it moved. The driver offers a start predicted along the
  // path (path_start.h); a family that does not take starts from outside
  // keeps its own.
  virtual bool try_start(const std::vector<double>& b, double b0,
                         const std::vector<CoefPenalty>& penalty) {
    (void)b;
    (void)b0;
    (void)penalty;
    return false;
  }
  // Brings the kept state exactly to the coefficients (clearing rounding),
  // and solves what the certificate needs solved exactly, before a
  // certificate at `lambda`.
  virtual void settle(const std::vector<CoefPenalty>& penalty,
                      double lambda) = 0;
  // The first tolerance of the inner solver at a new penalty.
  virtual double start_tolerance(double thresh,
                                 double previous_objective) const = 0;
  // Whether that tolerance bounds the inner solver's own steps (their
  // H_jj * change^2), so that the driver may aim its next tolerance at the
  // gap still to go; otherwise (a tolerance handed on to the quadratic
  // models of Newton steps) it is tightened tenfold at a time.
  virtual bool tolerance_bounds_steps() const { return false; }
  // Whether, with a tolerance handed on to quadratic models, the gap
  // falls about as its square root, so that the driver may aim the next
  // tolerance at the gap still to go rather than tighten it tenfold.
  virtual bool gap_follows_root_of_tolerance() const { return false; }

  // The duality gap at the current point, with g the gradients there
  // (fresh at least on `only` when given: the gap of the problem
  // restricted to those columns).
  virtual GapReport gap(double lambda, const std::vector<CoefPenalty>& penalty,
                        const std::vector<double>& g,
                        const std::vector<int>* only) = 0;

  // How many coefficients each column carries (K: the classes of a
  // multinomial fit), and whether a column's K coefficients are penalised
  // together by their Euclidean norm (grouped) rather than one by one.
  // With K > 1 the driver's units are columns when grouped, else single
  // coefficients j K + k; gradients g and beta are laid out j K + k, and
  // `penalty` and the working set are per unit. K = 1 is the scalar case.
  virtual int width() const { return 1; }
  virtual bool grouped() const { return false; }

  // The standardised coefficients, and the intercept before the centring
  // of the columns is taken out (the recorder subtracts sum_j c_j beta_j).
  virtual const std::vector<double>& beta() const = 0;
  virtual double intercept_base() const = 0;
  // The K intercepts so (K = 1: intercept_base()).
  virtual void intercept_bases(double* out) const { out[0] = intercept_base(); }
  // Whether the whole Gram is kept (reported with the path).
  virtual bool gram_mode() const { return false; }
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_PATH_FAMILY_H
