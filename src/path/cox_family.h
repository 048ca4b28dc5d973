// cox_family.h: Cox's proportional hazards model as a family of the path
// driver.
//
// The loss is the negative log partial likelihood with Breslow's handling
// of ties, divided by the total weight as glmnet does, and measured from
// the saturated model's (half the deviance per unit weight); right-censored
// or (start, stop] rows, optionally in strata (each stratum its own risk
// sets). There is no intercept: the loss ignores any shift of the linear
// predictor. Each penalty is solved by proximal Newton steps whose
// quadratic model uses the diagonal of the Hessian, as glmnet's; the
// certificate is an exact Fenchel duality gap (cox_family.cpp).
#ifndef KOVRA_PATH_COX_FAMILY_H
#define KOVRA_PATH_COX_FAMILY_H

#include <memory>

#include "path_family.h"
#include "path_types.h"
#include "prepare.h"

namespace kovra {
namespace path {

// Throws std::invalid_argument when the survival response is malformed
// (a status other than 0 or 1, a time that is not a positive number, a
// start not before its stop).
std::unique_ptr<PathFamily> cox_family(const PathProblem& problem,
                                       const Prepared* prep,
                                       Algorithm algorithm);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_COX_FAMILY_H
