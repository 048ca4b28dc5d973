// newton_support.cpp: see solver.h.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "solver.h"
#include "support_factor.h"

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

// The most entries of the design a Newton step's support may square (see
// newton_on_support()).
constexpr double kSupportShareOfDesign = 0.25;
// ... unless it squares to no more than this (16 MB for both matrices).
constexpr double kSupportAlways = 1e6;

double newton_cost(const GaussianModel& model, bool gram, int n) {
  double k = 0.0;
  for (double b : model.beta()) k += b != 0.0;
  if (k == 0.0) return std::numeric_limits<double>::infinity();
  return k * k * k / 3.0 + (gram ? k * k : k * k * n * 0.5);
}

bool newton_affordable(double cost, std::size_t set_size, long long sweeps,
                       int move_cost) {
  const double sweep = static_cast<double>(set_size) * move_cost;
  return cost <= static_cast<double>(sweeps) * sweep;
}

bool newton_on_support(GaussianModel& model,
                       const std::vector<CoefPenalty>& penalty,
                       SupportFactor* factor) {
  const std::vector<double>& beta = model.beta();
  std::vector<int> free;
  for (int j = 0; j < model.size(); ++j) {
    if (free_coefficient(beta[j], penalty[j])) free.push_back(j);
  }
  const int k = static_cast<int>(free.size());
  if (k == 0) return false;
  // The support's Gram and its factor hold 2 k^2 doubles: past a few
  // megabytes, no more than half of what the design itself takes, so that
  // a large support on sparse data (thousands of columns of a few entries
  // each) does not multiply the memory of the fit.
  const double entries = model.standardized().x->entries();
  const double squared = static_cast<double>(k) * k;
  if (squared > kSupportAlways && squared > kSupportShareOfDesign * entries) {
    return false;
  }
  SupportFactor local;
  SupportFactor& f = factor != nullptr ? *factor : local;
  f.update(model, free, penalty);
  free = f.order();
  std::vector<double> d(k);
  for (int a = 0; a < k; ++a) {
    const int j = free[a];
    const double b = beta[j];
    d[a] = model.gradient(j) - penalty[j].a * (b > 0.0 ? 1.0 : -1.0) -
           penalty[j].k * b;
  }
  f.solve(d.data());
  // Along the step the signs stay fixed up to the first coefficient that
  // reaches zero or a limit; the quadratic with those signs falls all the
  // way to the full step, so the objective falls up to that point too.
  double t = 1.0;
  int blocking = -1;
  for (int a = 0; a < k; ++a) {
    const int j = free[a];
    const double b = beta[j];
    if (!std::isfinite(d[a])) return false;
    const double next = b + d[a];
    double reach = 1.0;
    if ((b > 0.0 && next < 0.0) || (b < 0.0 && next > 0.0)) {
      reach = -b / d[a];
    } else if (next > penalty[j].upper) {
      reach = (penalty[j].upper - b) / d[a];
    } else if (next < penalty[j].lower) {
      reach = (penalty[j].lower - b) / d[a];
    }
    if (reach < t) {
      t = reach;
      blocking = a;
    }
  }
  if (!(t > 0.0)) return false;
  const double before = objective(model, penalty);
  std::vector<double> moved(k);
  for (int a = 0; a < k; ++a) {
    const int j = free[a];
    double next = beta[j] + t * d[a];
    if (a == blocking) {
      // Exactly onto the zero or the limit it reached.
      const double b = beta[j];
      const double full = b + d[a];
      next = ((b > 0.0) != (full > 0.0)) ? 0.0
             : full > penalty[j].upper   ? penalty[j].upper
                                         : penalty[j].lower;
    }
    moved[a] = next - beta[j];
    model.move(j, moved[a]);
  }
  if (objective(model, penalty) <= before) return true;
  for (int a = 0; a < k; ++a) model.move(free[a], -moved[a]);
  return false;
}

}  // namespace path
}  // namespace kovra
