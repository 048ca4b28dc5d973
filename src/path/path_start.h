// path_start.h: a start for the next penalty of a path, predicted from the
// solutions at the last two.
//
// Along a path the coefficients move smoothly between the penalties where
// one enters or leaves, so the step from the last solution to the next is
// close to the step before it, scaled by the step in lambda. Warm starts
// from the last solution leave the solver that whole step to make; from
// the prediction it has only its error left (on logistic paths a first
// Newton step at each penalty went to polishing instead of travelling:
// 4838 passes to 3352 on a wide row). A coefficient whose predicted sign
// would change is predicted at zero, and limits hold. The family takes
// the prediction only where it lowers the objective (PathFamily::
// try_start()), so a prediction across a kink costs one evaluation.
#ifndef KOVRA_PATH_PATH_START_H
#define KOVRA_PATH_PATH_START_H

#include <vector>

namespace kovra {
namespace path {

class PathStart {
 public:
  // The solution at `lambda` (standardised coefficients, intercept base).
  void add(const std::vector<double>& b, double b0, double lambda);
  // The start predicted for `lambda` into b and b0, within the limits;
  // false with fewer than two solutions, when lambda does not continue
  // the direction of the last two or reaches more than a few of their
  // steps beyond them, or when the prediction is the last solution.
  bool predict(double lambda, const std::vector<double>& lower,
               const std::vector<double>& upper, std::vector<double>& b,
               double& b0) const;

 private:
  std::vector<double> last_, before_;
  double last_b0_ = 0.0, before_b0_ = 0.0;
  double last_lambda_ = 0.0, before_lambda_ = 0.0;
  int kept_ = 0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_PATH_START_H
