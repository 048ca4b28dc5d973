// mgaussian_family.h: least squares with a matrix response (glmnet's
// "mgaussian") as a family of the path driver: K coefficients per column,
// one per response, penalised together by their Euclidean norm, and a free
// intercept per response.
//
// The loss is half the weighted mean squared error summed over the
// responses, L = (1/2) sum_i w_i |y_i - a0 - B' x~_i|^2, and column j's
// penalty lambda pf_j (alpha |B_j|_2 + (1 - alpha) / 2 |B_j|_2^2), the
// ridge part not rescaled by the response's spread (glmnet's mgaussian
// fits it so). Scaling the responses (glmnet's standardize.response) is
// the caller's.
#ifndef KOVRA_PATH_MGAUSSIAN_FAMILY_H
#define KOVRA_PATH_MGAUSSIAN_FAMILY_H

#include <memory>

#include "path_family.h"
#include "path_types.h"
#include "prepare.h"

namespace kovra {
namespace path {

// problem.responses is K >= 2, problem.y n x K column by column,
// problem.offset n x K or null. Throws std::invalid_argument on a
// malformed problem (limits on the coefficients are not taken: a column's
// coefficients are penalised together).
std::unique_ptr<PathFamily> mgaussian_family(const PathProblem& problem,
                                             const Prepared* prep);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_MGAUSSIAN_FAMILY_H
