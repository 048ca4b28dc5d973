// fista.cpp: the FISTA iteration for the lasso, shared by both solvers.
//
// Notation (Beck and Teboulle's FISTA with a constant step 1/L):
//   beta   the current coefficients, the output of the latest proximal step
//   z      the extrapolated point at which the gradient is taken
//   t      the momentum scalar, 1 at the start of every call
//   r      the residual y - X z
//   g      X' r, which is -n times the gradient of ||y - X b||^2/(2n) at z
//   step   1/(n L), so z + step * g is a gradient step of length 1/L
//   theta  lambda / L, the soft-threshold of the proximal step
// One iteration:
//   beta+ = soft(z + step * X'(y - X z), theta)
//   t+    = (sqrt(4 t^2 + 1) + 1) / 2
//   z+    = beta+ + (t - 1)/t+ * (beta+ - beta)
// and stops when ||beta+ - beta|| / max(||beta+||, 1) < tol and beta+ meets
// the optimality conditions of the lasso to within kOptimalityMargin * tol
// of their scale (see fista.h).
#include "fista.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vector_ops.h"

namespace kovra {

namespace {

// F(beta) = ||y - X beta||^2 / (2n) + lambda * ||beta||_1, with r as the
// caller's n-vector of working memory.
double lasso_objective(const arma::mat& X, const arma::vec& y,
                       const arma::vec& beta, double lambda, arma::vec& r) {
  r = y;
  r -= X * beta;  // one dgemv (alpha = -1, beta = 1) into the copy of y
  double l1 = 0.0;
  for (arma::uword j = 0; j < beta.n_elem; ++j) l1 += std::fabs(beta[j]);
  const double rows = static_cast<double>(X.n_rows);
  return arma::dot(r, r) / (rows + rows) + l1 * lambda;
}

// Whether beta meets the lasso's optimality conditions, with c = X'(y - X
// beta)/n: c_j = lambda sign(beta_j) where beta_j != 0, |c_j| <= lambda
// where beta_j = 0. The largest violation must be within
// kOptimalityMargin * tol of lambda + L ||beta||, the size of the two parts
// of the gradient (tol at least the precision of a double); a NaN anywhere
// fails. r and g are the caller's working
// memory, overwritten. A NaN lambda (a caller's, which thresholds every
// coefficient to 0) has no conditions to meet.
bool meets_optimality(const arma::mat& X, const arma::vec& y,
                      const arma::vec& beta, const FistaSettings& settings,
                      arma::vec& r, arma::vec& g) {
  const double lambda = settings.lambda;
  if (std::isnan(lambda)) return true;
  r = y;
  r -= X * beta;
  g = X.t() * r;
  const double rows = static_cast<double>(X.n_rows);
  const double* gp = g.memptr();
  const double* b = beta.memptr();
  double worst = 0.0;
  double squares = 0.0;
  for (arma::uword j = 0; j < beta.n_elem; ++j) {
    const double c = gp[j] / rows;
    const double violation =
        b[j] > 0.0   ? std::fabs(c - lambda)
        : b[j] < 0.0 ? std::fabs(c + lambda)
                     : std::fabs(c) - lambda;
    if (std::isnan(violation)) return false;
    if (violation > worst) worst = violation;
    squares += b[j] * b[j];
  }
  const double norm = norm2_from_squares(
      beta.n_elem, squares, [b](arma::uword j) { return b[j]; });
  const double scale = lambda + settings.lipschitz * norm;
  // A tol below the precision of a double asks for more than any gradient
  // computed in doubles can show; the check asks for what it can.
  const double tol = std::max(settings.tol,
                              std::numeric_limits<double>::epsilon());
  return worst <= kOptimalityMargin * tol * scale;
}

}  // namespace

FistaOutcome run_fista(const arma::mat& X, const arma::vec& y,
                       const FistaSettings& settings, arma::vec& beta,
                       const StopCheck& stop) {
  const arma::uword p = X.n_cols;
  const double step = settings.step;
  const double theta = settings.threshold;

  // All working memory, once per call.
  arma::vec z(beta);
  arma::vec beta_next(p);
  arma::vec r(X.n_rows);
  arma::vec g(p);

  // The two products of an iteration, counted in doubles: n * p can
  // exceed every integer type's range only in the far future, but the sum
  // below must never wrap.
  const double work_per_iteration =
      2.0 * static_cast<double>(X.n_rows) * static_cast<double>(p);
  double work_since_check = 0.0;

  double t = 1.0;
  int k = 1;
  bool converged = false;
  bool stopped = false;
  for (;;) {
    r = y;
    r -= X * z;
    g = X.t() * r;

    const double t_next = (std::sqrt((4.0 * t) * t + 1.0) + 1.0) * 0.5;
    const double momentum = (t - 1.0) / t_next;

    // Gradient step, proximal step, extrapolation and the squares of both
    // norms of the stopping test, in one pass over the coefficients.
    const double* gp = g.memptr();
    const double* b = beta.memptr();
    double* bn = beta_next.memptr();
    double* zp = z.memptr();
    double change_squares = 0.0;
    double next_squares = 0.0;
    for (arma::uword j = 0; j < p; ++j) {
      const double u = gp[j] * step + zp[j];
      const double v = soft_threshold(u, theta);
      const double d = v - b[j];
      zp[j] = d * momentum + v;
      bn[j] = v;
      change_squares += d * d;
      next_squares += v * v;
    }
    const double change = norm2_from_squares(
        p, change_squares, [b, bn](arma::uword j) { return bn[j] - b[j]; });
    const double next_norm = norm2_from_squares(
        p, next_squares, [bn](arma::uword j) { return bn[j]; });
    const double divisor = next_norm > 1.0 ? next_norm : 1.0;

    beta.swap(beta_next);

    // A NaN ratio fails the strict comparison, so it never converges.
    if (k >= settings.first_tested_iteration &&
        settings.tol > change / divisor &&
        meets_optimality(X, y, beta, settings, r, g)) {
      converged = true;
      break;
    }
    if (k >= settings.max_iter) break;
    work_since_check += work_per_iteration;
    if (work_since_check >= kWorkBetweenStopChecks) {
      work_since_check = 0.0;
      if (stop()) {
        stopped = true;
        break;
      }
    }
    ++k;
    t = t_next;
  }

  FistaOutcome outcome;
  outcome.iterations = k;
  outcome.converged = converged;
  outcome.stopped = stopped;
  // A stopped run is abandoned by its caller: its objective, one more
  // product with X, would only delay the answer to the user.
  outcome.objective =
      stopped ? std::numeric_limits<double>::quiet_NaN()
              : lasso_objective(X, y, beta, settings.lambda, r);
  return outcome;
}

}  // namespace kovra
