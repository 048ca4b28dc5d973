// lipschitz.cpp: power iteration for the largest eigenvalue of X'X.
#include "lipschitz.h"

#include <cmath>

#include "linalg.h"
#include "vector_ops.h"

namespace kovra {

namespace {
// A fixed number of steps, no convergence test: the estimate depends on X
// alone and costs at most 200 passes over it.
constexpr int kPowerSteps = 100;
constexpr double kLipschitzFloor = 1e-12;
}  // namespace

double estimate_max_eigenvalue(const double* X_data, int n, int p) {
  double mu = 0.0;
  estimate_max_eigenvalue(X_data, n, p, StopCheck(), &mu);
  return mu;
}

bool estimate_max_eigenvalue(const double* X_data, int n, int p,
                             const StopCheck& stop, double* estimate) {
  if (n <= 0 || p <= 0) {
    *estimate = 0.0;
    return true;
  }
  const arma::mat X(const_cast<double*>(X_data), n, p, false, true);
  arma::vec v(p), w(n), u(p);

  // Start from (sin 1, ..., sin p): no entry is zero, so a NaN anywhere in X
  // reaches u in the first step and ends the iteration.
  for (int k = 0; k < p; ++k) v[k] = std::sin(static_cast<double>(k + 1));
  double s = norm2(v.memptr(), v.n_elem);
  if (s > 0.0) {
    for (arma::uword k = 0; k < v.n_elem; ++k) v[k] = v[k] / s;
  }

  const double work_per_step =
      2.0 * static_cast<double>(n) * static_cast<double>(p);
  double work_since_check = 0.0;
  double mu = 0.0;
  for (int step = 0; step < kPowerSteps; ++step) {
    if (work_since_check >= kWorkBetweenStopChecks) {
      work_since_check = 0.0;
      if (stop()) return false;
    }
    work_since_check += work_per_step;
    w = X * v;
    u = X.t() * w;
    mu = arma::dot(v, u);  // Rayleigh quotient at the unit vector v
    s = norm2(u.memptr(), u.n_elem);
    if (!(s > 0.0)) break;  // u vanished or is NaN
    for (arma::uword k = 0; k < v.n_elem; ++k) v[k] = u[k] / s;
  }
  if (mu > 0.0) {
    *estimate = mu;
    return true;
  }

  // X v vanished in the first step although X need not be zero: every row
  // of X is orthogonal to the start vector. An estimate of 0 would make the
  // step 1e12 times too long and the solvers would return zeros as if
  // converged. The squared Frobenius norm bounds lambda_max(X'X) from above,
  // so it gives a step that is short but safe. It is 0 for X = 0 and NaN
  // (counted as 0) when X holds a NaN, as the iteration itself gives.
  const double frobenius = arma::accu(arma::square(X));
  *estimate = frobenius > 0.0 ? frobenius : 0.0;
  return true;
}

StepConstants step_constants(double mu, int n) {
  const double rows = static_cast<double>(n);
  const double q = mu / rows;
  StepConstants c;
  c.lipschitz = kLipschitzFloor > q ? kLipschitzFloor : q;
  c.step_size = 1.0 / (rows * c.lipschitz);
  return c;
}

}  // namespace kovra
