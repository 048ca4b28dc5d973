// coordinate_descent.cpp: see solver.h.
//
// One coordinate step on j, with u = H_jj b_j + g_j:
//   b_j+ = clip(soft(u, a_j) / (H_jj + k_j), lower_j, upper_j)
// (penalty.h), the exact minimiser along j.
#include <algorithm>

#include "solver.h"

namespace kovra {
namespace path {

namespace {

// One sweep over `set`; returns the largest H_jj * change^2. Appends the
// coefficients that became non-zero to `entered`.
double sweep(GaussianModel& model, const std::vector<CoefPenalty>& penalty,
             const std::vector<int>& set) {
  double largest = 0.0;
  const std::vector<double>& beta = model.beta();
  for (int j : set) {
    const double h = model.curvature(j);
    const double old = beta[j];
    const double next = penalty[j].prox(h * old + model.gradient(j), h);
    const double delta = next - old;
    if (delta != 0.0) {
      model.move(j, delta);
      largest = std::max(largest, h * delta * delta);
    }
  }
  return largest;
}

}  // namespace

InnerOutcome coordinate_descent(GaussianModel& model,
                                const std::vector<CoefPenalty>& penalty,
                                const std::vector<int>& set, double tol,
                                long long max_sweeps, const StopCheck& stop) {
  InnerOutcome out;
  std::vector<int> active;
  active.reserve(set.size());
  while (out.sweeps < max_sweeps) {
    const double change = sweep(model, penalty, set);
    ++out.sweeps;
    if (stop()) {
      out.stopped = true;
      return out;
    }
    if (change < tol) {
      out.converged = true;
      break;
    }
    active.clear();
    for (int j : set) {
      if (model.beta()[j] != 0.0) active.push_back(j);
    }
    while (out.sweeps < max_sweeps) {
      const double inner = sweep(model, penalty, active);
      ++out.sweeps;
      if (stop()) {
        out.stopped = true;
        return out;
      }
      if (inner < tol) break;
    }
  }
  return out;
}

}  // namespace path
}  // namespace kovra
