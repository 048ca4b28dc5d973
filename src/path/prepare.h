// prepare.h: from the user's problem to the standardised one the solvers
// see: normalised weights, column centres and scales, the columns that take
// part, and each coefficient's penalty on the standardised scale.
#ifndef KOVRA_PATH_PREPARE_H
#define KOVRA_PATH_PREPARE_H

#include <vector>

#include "gaussian_model.h"
#include "path_types.h"
#include "penalty.h"

namespace kovra {
namespace path {

struct Prepared {
  Standardized std;                 // over the included columns
  std::vector<double> pf;           // penalty factor per included column
  std::vector<double> lower;        // bounds on the standardised scale
  std::vector<double> upper;
  std::vector<int> unpenalised;     // included columns with pf 0, no bounds
  std::vector<int> zero_penalty;    // included columns with pf 0, any bounds
  double weight_total = 0.0;        // sum of the user's weights
  // Divides the ridge part of the penalty: glmnet fits least squares on y
  // scaled to unit spread, so on the scale of y its ridge penalty is
  // divided by that spread. Kept so that kovra fits glmnet's model.
  double ridge_scale = 1.0;
};

// Unpenalised columns: the certificate makes the residual orthogonal to
// them, which requires a penalty factor of 0 and a side without limit.
bool unpenalised_column(double pf, double lower, double upper);

// Throws std::invalid_argument on inconsistent sizes or values.
Prepared prepare(const PathProblem& problem);

// The penalties of every included column at lambda.
void penalties_at(const Prepared& prep, double alpha, double lambda,
                  std::vector<CoefPenalty>& out);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_PREPARE_H
