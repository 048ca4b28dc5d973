// fista_working_set.cpp: see solver.h.
//
// Notation as in the package's one-shot solver:
//   beta  the latest proximal point (the model's coefficients at the end)
//   z     the extrapolated point, where the model sits during the loop
//   t     the momentum scalar
//   L     an upper estimate of the largest eigenvalue of the set's Gram
// One iteration, for each j in the set, with g_j taken at z:
//   beta_j+ = clip(soft(L z_j + g_j, a_j) / (L + k_j), lower_j, upper_j)
//   t+      = (1 + sqrt(1 + 4 t^2)) / 2
//   z+      = beta+ + (t - 1) / t+ (beta+ - beta)
// and t restarts at 1 when (z - beta+)'(beta+ - beta) > 0.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "solver.h"

namespace kovra {
namespace path {

namespace {

// Power iteration on the set's Gram; the margin makes a step of 1/L safe
// when the iteration has not quite reached the top eigenvalue.
double largest_eigenvalue(const GaussianModel& model,
                          const std::vector<int>& set) {
  const std::size_t k = set.size();
  // An uneven start: a constant one is orthogonal to the top eigenvector
  // of, say, two columns that are exact opposites, and the iteration would
  // then never see it.
  std::vector<double> v(k);
  double start = 0.0;
  for (std::size_t a = 0; a < k; ++a) {
    v[a] = 1.0 + 0.618 * static_cast<double>((a * 7) % 11) / 11.0;
    start += v[a] * v[a];
  }
  for (double& x : v) x /= std::sqrt(start);
  std::vector<double> w(k);
  double estimate = 0.0;
  bool settled = false;
  for (int iteration = 0; iteration < 50; ++iteration) {
    model.gram_times(set, v.data(), w.data());
    double norm = 0.0;
    for (double x : w) norm += x * x;
    norm = std::sqrt(norm);
    if (!(norm > 0.0)) break;
    const double previous = estimate;
    estimate = norm;
    for (std::size_t a = 0; a < k; ++a) v[a] = w[a] / norm;
    if (std::fabs(estimate - previous) <= 1e-6 * estimate) {
      settled = true;
      break;
    }
  }
  double diagonal = 0.0, trace = 0.0;
  for (int j : set) {
    diagonal = std::max(diagonal, model.curvature(j));
    trace += model.curvature(j);
  }
  // The trace bounds the top eigenvalue of a Gram from above: the safe
  // step when the iteration did not settle.
  if (!settled) return std::max(trace, diagonal);
  return std::min(std::max(estimate * 1.05, diagonal),
                  std::max(trace, diagonal));
}

}  // namespace

InnerOutcome fista(GaussianModel& model,
                   const std::vector<CoefPenalty>& penalty,
                   const std::vector<int>& set, double tol,
                   long long max_sweeps, const StopCheck& stop) {
  InnerOutcome out;
  if (set.empty()) {
    out.converged = true;  // nothing to move
    return out;
  }
  const std::size_t k = set.size();
  const double L = largest_eigenvalue(model, set);
  if (!(L > 0.0)) {
    out.converged = true;  // the set's columns carry nothing
    return out;
  }
  std::vector<double> beta(k), next(k), z(k);
  for (std::size_t a = 0; a < k; ++a) beta[a] = z[a] = model.beta()[set[a]];
  double t = 1.0;
  while (out.sweeps < max_sweeps) {
    double change = 0.0;
    double uphill = 0.0;
    for (std::size_t a = 0; a < k; ++a) {
      const int j = set[a];
      next[a] = penalty[j].prox(L * z[a] + model.gradient(j), L);
      const double d = next[a] - beta[a];
      change = std::max(change, model.curvature(j) * d * d);
      uphill += (z[a] - next[a]) * d;
    }
    ++out.sweeps;
    double t_next = (1.0 + std::sqrt(1.0 + 4.0 * t * t)) * 0.5;
    double momentum = (t - 1.0) / t_next;
    if (uphill > 0.0) {
      t_next = 1.0;
      momentum = 0.0;
    }
    // Move the model from z to the new extrapolated point.
    for (std::size_t a = 0; a < k; ++a) {
      const double znew = next[a] + momentum * (next[a] - beta[a]);
      if (znew != z[a]) model.move(set[a], znew - z[a]);
      z[a] = znew;
    }
    beta.swap(next);
    t = t_next;
    const bool done = change < tol;
    const bool stopping = stop();
    if (done || stopping || out.sweeps >= max_sweeps) {
      out.stopped = stopping;
      out.converged = done;
      break;
    }
  }
  // Leave the model at the last proximal point.
  for (std::size_t a = 0; a < k; ++a) {
    if (beta[a] != z[a]) model.move(set[a], beta[a] - z[a]);
  }
  return out;
}

}  // namespace path
}  // namespace kovra
