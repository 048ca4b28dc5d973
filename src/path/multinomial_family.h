// multinomial_family.h: multinomial logistic regression as a family of the
// path driver, with K coefficients per column (one per class) and a free
// intercept per class.
//
// The loss is the weighted mean negative log-likelihood of the softmax,
// measured from the saturated model's:
//   L = sum_i w_i (log sum_k e^{eta_ik} - sum_k y_ik eta_ik
//                  + sum_k y_ik log y_ik),
// with y_i a row of class proportions (summing to 1). Ungrouped, every
// coefficient has its own elastic-net penalty; grouped, a column's K
// coefficients share lambda pf_j (alpha |b_j|_2 + (1 - alpha) / 2 |b_j|^2).
// The certificate is the duality gap with the negative entropy on the
// simplex as the conjugate of log-sum-exp (multinomial_family.cpp).
#ifndef KOVRA_PATH_MULTINOMIAL_FAMILY_H
#define KOVRA_PATH_MULTINOMIAL_FAMILY_H

#include <memory>

#include "path_family.h"
#include "path_types.h"
#include "prepare.h"

namespace kovra {
namespace path {

// problem.responses is K >= 2, problem.y n x K proportions, problem.offset
// n x K or null. Throws std::invalid_argument on a malformed response.
std::unique_ptr<PathFamily> multinomial_family(const PathProblem& problem,
                                               const Prepared* prep,
                                               Algorithm algorithm);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_MULTINOMIAL_FAMILY_H
