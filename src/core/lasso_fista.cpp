// lasso_fista.cpp: the one-shot lasso solver of the C interface.
#include "lasso_fista.h"

#include <algorithm>

#include "fista.h"
#include "lipschitz.h"

namespace kovra {

// Solves into a local vector and copies it out only once the run has ended unstopped, so neither a
// rejected nor a stopped call touches the caller's outputs.
kovra_status lasso_fista(const double* X_data, const double* y_data, int n,
                         int p, double lambda, int max_iter, double tol,
                         double* beta, int* iterations, double* objective,
                         int* converged, const StopCheck& stop) {
  // `lambda < 0` and `!(tol > 0)` are written so that a NaN lambda passes
  // (it thresholds everything to zero) while a NaN tol is refused.
  if (X_data == nullptr || y_data == nullptr || beta == nullptr || n <= 0 ||
      p <= 0 || lambda < 0.0 || max_iter <= 0 || !(tol > 0.0)) {
    return 1;
  }

  double mu = 0.0;
  if (!estimate_max_eigenvalue(X_data, n, p, stop, &mu)) {
    return kStatusStopped;
  }
  const StepConstants constants = step_constants(mu, n);

  // Both views borrow the caller's arrays, which must stay alive and unchanged until run_fista
  // returns.
  const arma::mat X(const_cast<double*>(X_data), n, p, false, true);
  const arma::vec y(const_cast<double*>(y_data), n, false, true);
  arma::vec coefficients(p, arma::fill::zeros);

  FistaSettings settings;
  settings.step = constants.step_size;
  // With n = 100 and mu = 400, L is 4 and the step 1/400; lambda = 0.2 then gives a threshold of
  // 0.05. The floor in step_constants keeps this divisor above zero even for an all-zero X.
  settings.threshold = lambda / constants.lipschitz;
  settings.lambda = lambda;
  settings.lipschitz = constants.lipschitz;
  settings.max_iter = max_iter;
  settings.tol = tol;
  // From a zero start an unchanged first iterate is a real answer: when lambda keeps every
  // coefficient at zero, the run can converge after one iteration.
  settings.first_tested_iteration = 1;
  const FistaOutcome outcome = run_fista(X, y, settings, coefficients, stop);
  if (outcome.stopped) return kStatusStopped;

  // Running out of max_iter also arrives here, returning 0 with the last iterate and *converged =
  // 0.
  std::copy(coefficients.begin(), coefficients.end(), beta);
  *objective = outcome.objective;
  *iterations = outcome.iterations;
  *converged = outcome.converged ? 1 : 0;
  return 0;
}

}  // namespace kovra

extern "C" kovra_status kovra_lasso_fista(const double* X_data,
                                          const double* y_data, int n, int p,
                                          double lambda, int max_iter,
                                          double tol, double* beta,
                                          int* iterations, double* objective,
                                          int* converged) {
  return kovra::lasso_fista(X_data, y_data, n, p, lambda, max_iter, tol,
                            beta, iterations, objective, converged,
                            kovra::StopCheck());
}
