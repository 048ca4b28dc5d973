// newton_support.cpp: see solver.h.
#include <cmath>
#include <cstddef>
#include <vector>

#include "cholesky.h"
#include "solver.h"

namespace kovra {
namespace path {

namespace {

double objective(const GaussianModel& model,
                 const std::vector<CoefPenalty>& penalty) {
  double value = 0.5 * model.residual_squares();
  const std::vector<double>& beta = model.beta();
  for (std::size_t j = 0; j < beta.size(); ++j) {
    if (beta[j] != 0.0) value += penalty[j].value(beta[j]);
  }
  return value;
}

}  // namespace

bool newton_on_support(GaussianModel& model,
                       const std::vector<CoefPenalty>& penalty) {
  const std::vector<double>& beta = model.beta();
  std::vector<int> free;
  for (int j = 0; j < model.size(); ++j) {
    const double b = beta[j];
    if (b != 0.0 && b != penalty[j].lower && b != penalty[j].upper) {
      free.push_back(j);
    }
  }
  const int k = static_cast<int>(free.size());
  if (k == 0) return false;
  std::vector<double> h(static_cast<std::size_t>(k) * k);
  model.set_gram(free, h.data());
  std::vector<double> d(k);
  for (int a = 0; a < k; ++a) {
    const int j = free[a];
    const double b = beta[j];
    h[static_cast<std::size_t>(a) * k + a] += penalty[j].k;
    d[a] = model.gradient(j) - penalty[j].a * (b > 0.0 ? 1.0 : -1.0) -
           penalty[j].k * b;
  }
  cholesky(h, k);
  cholesky_solve(h, k, d.data());
  for (int a = 0; a < k; ++a) {
    const int j = free[a];
    const double next = beta[j] + d[a];
    if (!std::isfinite(next) || (next > 0.0) != (beta[j] > 0.0) ||
        next < penalty[j].lower || next > penalty[j].upper) {
      return false;
    }
  }
  const double before = objective(model, penalty);
  for (int a = 0; a < k; ++a) model.move(free[a], d[a]);
  if (objective(model, penalty) <= before) return true;
  for (int a = 0; a < k; ++a) model.move(free[a], -d[a]);
  return false;
}

}  // namespace path
}  // namespace kovra
