// quadratic_step.h: the quadratic model of a proximal Newton step, for the
// families whose loss is curved (glm_family.cpp, cox_family.cpp).
//
// At the current point the loss is replaced by a weighted least-squares
// problem over the set's standardised columns: row weights v (the loss's
// curvature along each row's linear predictor) and a working residual z
// (minus its gradient divided by v). With a free shift of the linear
// predictor (an intercept, or a shift the loss ignores) z and the columns
// are centred by their v-weighted means, and the shift that goes with the
// solution is returned. The model is solved in capped rounds of coordinate
// descent or FISTA; when the rounds stall, a Newton step on the support
// finishes it (the stall counter below). How v and z are made, and the
// step-length search on the true objective afterwards, stay with each
// family.
#ifndef KOVRA_PATH_QUADRATIC_STEP_H
#define KOVRA_PATH_QUADRATIC_STEP_H

#include <vector>

#include "path_types.h"
#include "prepare.h"
#include "stop_check.h"

namespace kovra {
namespace path {

struct QuadraticModel {
  const std::vector<int>* set = nullptr;  // included columns
  // The coefficients now, over every included column (m).
  const std::vector<double>* b = nullptr;
  // n row weights (>= 0, any total) and working residuals.
  std::vector<double> weights;
  std::vector<double> working;
  bool shift = false;  // see above
  // Whether v is the loss's own curvature (a GLM's), so that the model
  // solved exactly is a full Newton step: once stalls have paid for a
  // Newton step on the support, every later model gets one, and the steps
  // converge quadratically. With a stand-in (Cox's diagonal) the steps
  // converge linearly however well each model is solved, so each Newton
  // step on the support must be paid by the sweeps spent in vain since
  // the last.
  bool exact_curvature = true;
  double lambda = 0.0;
  double alpha = 1.0;
  double tol = 0.0;    // asked of the step, on the loss's scale
  long long budget = 0;
  Algorithm algorithm = Algorithm::coordinate_descent;
  // Whether to hand back the model's residual at its solution (below).
  bool keep_residual = false;
};

struct QuadraticSolution {
  // False for an empty set or rows without weight: nothing to move.
  bool formed = false;
  // Those of the rounds, and two for forming the model and for the
  // step-length search that follows it; -1 if `stop` asked to end.
  long long sweeps = 0;
  std::vector<double> start;  // the set's coefficients before, and after
  std::vector<double> next;
  double shift = 0.0;         // the intercept's change, with `shift`
  // With `keep_residual`: the working residual left at the model's
  // solution, z - X~ d (centred with `shift`), n values, extrapolated from
  // the model's last sweeps where they allow it (ResidualTrail, solver.h).
  // Times the row weights it is the model's prediction of the loss's
  // residual after the step, a dual point whose optimality conditions the
  // model has solved (glm_family.cpp).
  std::vector<double> residual;
};

// `stalled` counts the sweeps that earlier models spent in vain, across
// the steps of a path; this one adds its own or clears it.
QuadraticSolution solve_quadratic_model(const Prepared& prep,
                                        QuadraticModel model,
                                        const StopCheck& stop,
                                        long long* stalled);

// How far a step towards a model's solution may raise the true objective
// (`before`, at the start) and still be taken: its rounding. The objective
// is a sum over every row, whose last digits move with the order of the
// additions; a step refused for that noise leaves the point where it is,
// and the gap stalls there with the objective flat (seen on 50000 rows).
// Up to 1e-12 of the objective, but never beyond a tenth of `tol`, the
// step's tolerance on the loss's scale, so that a tight thresh keeps
// 1e-15.
inline double step_slack(double before, double tol) {
  const double scale = before < 0.0 ? -before : before;
  const double slack = 1e-12 * scale < 0.1 * tol ? 1e-12 * scale : 0.1 * tol;
  return slack > 1e-15 * scale ? slack : 1e-15 * scale;
}

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_QUADRATIC_STEP_H
