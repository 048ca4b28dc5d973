// null_steps.h: the null model's unpenalised columns, solved by a curved
// family's own steps (glm_family.cpp, cox_family.cpp,
// multinomial_family.cpp).
//
// Before the first penalty those columns are solved at lambda = 0 to a
// relative gap of 1e-12, each step asked ten times tighter than the last;
// how a step is taken and settled stays with the family.
#ifndef KOVRA_PATH_NULL_STEPS_H
#define KOVRA_PATH_NULL_STEPS_H

#include <algorithm>
#include <vector>

#include "path_family.h"
#include "penalty.h"
#include "stop_check.h"

namespace kovra {
namespace path {

// step(tol, budget_left): one step on `set`, returning the passes spent
// (-1 if stopped); settle(): the family's settling after it. Returns the
// passes spent, or -1 if stopped.
template <class Step, class Settle>
long long solve_null_set(PathFamily& family, const std::vector<int>& set,
                         const std::vector<CoefPenalty>& penalty,
                         std::vector<double>& g, double tol, long long budget,
                         const StopCheck& stop, Step step, Settle settle) {
  long long passes = 0;
  for (int round = 0; round < 200 && passes < budget; ++round) {
    const long long spent = step(tol, budget - passes);
    if (spent < 0 || stop()) return -1;
    passes += spent;
    settle();
    family.some_gradients(set, g.data());
    if (family.gap(0.0, penalty, g, &set).relative <= 1e-12) break;
    tol = std::max(tol * 0.1, 1e-300);
  }
  return passes;
}

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_NULL_STEPS_H
