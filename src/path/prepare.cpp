// prepare.cpp: see prepare.h.
#include "prepare.h"

#include <cmath>
#include <stdexcept>

namespace kovra {
namespace path {

// Checks a problem and reduces it to the columns that can enter the fit, described by weights,
// centres, scales and curvatures while the design itself stays as it is. The per-column vectors
// are parallel and indexed by included column, with cols mapping back to the design. Once that is
// built, the penalties can be refilled from it for each lambda. A column counts as unpenalised
// here when its factor is 0 and at least one limit is infinite.
bool unpenalised_column(double pf, double lower, double upper) {
  return pf == 0.0 && (std::isinf(lower) || std::isinf(upper));
}

Prepared prepare(const PathProblem& problem) {
  const Design* x = problem.x;
  if (x == nullptr || problem.y == nullptr) {
    throw std::invalid_argument("no design or response");
  }
  const int n = x->n();
  const int p = x->p();
  if (n < 1 || p < 1) throw std::invalid_argument("empty design");
  if (static_cast<int>(problem.penalty_factor.size()) != p ||
      static_cast<int>(problem.lower.size()) != p ||
      static_cast<int>(problem.upper.size()) != p) {
    throw std::invalid_argument("penalty factors or limits of the wrong size");
  }
  // Written as a negated range test so that NaN is rejected too; the tests on weights, factors and
  // limits below do the same.
  if (!(problem.alpha >= 0.0 && problem.alpha <= 1.0)) {
    throw std::invalid_argument("alpha outside [0, 1]");
  }
  Prepared prep;
  Standardized& s = prep.std;
  s.x = x;
  s.w.assign(n, 1.0 / n);
  s.uniform = true;
  prep.weight_total = n;
  if (problem.weights != nullptr) {
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      const double wi = problem.weights[i];
      if (!(wi >= 0.0) || std::isinf(wi)) {
        throw std::invalid_argument("weights must be finite and >= 0");
      }
      total += wi;
    }
    if (!(total > 0.0)) throw std::invalid_argument("weights sum to 0");
    prep.weight_total = total;
    for (int i = 0; i < n; ++i) s.w[i] = problem.weights[i] / total;
    for (int i = 1; i < n; ++i) {
      if (problem.weights[i] != problem.weights[0]) s.uniform = false;
    }
    // Equal weights, say all 3, get exactly the 1/n of the unweighted case instead of rounded
    // quotients; weight_total still keeps their sum.
    if (s.uniform) s.w.assign(n, 1.0 / n);
  }

  for (int j = 0; j < p; ++j) {
    if (!(problem.penalty_factor[j] >= 0.0)) {
      throw std::invalid_argument("penalty factors must be >= 0");
    }
    if (!(problem.lower[j] <= 0.0) || !(problem.upper[j] >= 0.0)) {
      throw std::invalid_argument("limits must satisfy lower <= 0 <= upper");
    }
  }
  std::vector<double> mean(p), var(p);
  x->moments(s.w.data(), mean.data(), var.data());
  std::vector<char> constant(p);
  x->constant_columns(s.w.data(), constant.data());
  for (int j = 0; j < p; ++j) {
    const double pf = problem.penalty_factor[j];
    // A column held at zero by its limits, left out by an infinite penalty
    // factor, or constant on the rows that carry weight (nothing beyond the
    // intercept) never enters.
    if (std::isinf(pf) || !(pf >= 0.0)) continue;
    if (problem.lower[j] == 0.0 && problem.upper[j] == 0.0) continue;
    if (constant[j] || !(var[j] > 0.0)) continue;
    const double centre = problem.intercept ? mean[j] : 0.0;
    const double scale = problem.standardize ? std::sqrt(var[j]) : 1.0;
    if (!(scale > 0.0) || std::isinf(scale)) continue;
    // sum_i w_i (x_ij - c)^2 = var + (mean - c)^2
    const double d = mean[j] - centre;
    // With an intercept and standardisation this is about 1. Without an intercept the centre is 0,
    // so mean 3 and variance 4 give scale 2 and curvature (4 + 9) / 4 = 3.25.
    const double curvature = (var[j] + d * d) / (scale * scale);
    if (!(curvature > 0.0) || std::isinf(curvature)) continue;
    s.cols.push_back(j);
    s.mean.push_back(mean[j]);
    s.centre.push_back(centre);
    s.scale.push_back(scale);
    s.curvature.push_back(curvature);
    prep.pf.push_back(pf);
    // A standardised coefficient is the user's times scale, so the limits are multiplied too; zero
    // and infinite limits keep their value because scale is positive and finite.
    prep.lower.push_back(problem.lower[j] * scale);
    prep.upper.push_back(problem.upper[j] * scale);
    const int included = static_cast<int>(s.cols.size()) - 1;
    if (unpenalised_column(pf, problem.lower[j], problem.upper[j])) {
      prep.unpenalised.push_back(included);
    }
    // Wider than the list above: a factor of 0 with two finite limits is recorded only here.
    if (pf == 0.0) prep.zero_penalty.push_back(included);
  }
  return prep;
}

void penalties_at(const Prepared& prep, double alpha, double lambda,
                  std::vector<CoefPenalty>& out) {
  const std::size_t m = prep.pf.size();
  out.resize(m);
  for (std::size_t j = 0; j < m; ++j) {
    // pf is finite, since infinite factors were left out, so lambda = 0 gives 0 and not NaN. With
    // lambda 0.5, pf 2 and alpha 0.8, a is 0.8 and k is 0.2 / ridge_scale.
    const double scaled = lambda * prep.pf[j];
    out[j].a = scaled * alpha;
    out[j].k = scaled * (1.0 - alpha) / prep.ridge_scale;
    out[j].lower = prep.lower[j];
    out[j].upper = prep.upper[j];
  }
}

}  // namespace path
}  // namespace kovra
