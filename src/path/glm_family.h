// glm_family.h: canonical-link GLMs (logistic regression, ...) as a family
// of the path driver.
//
// Each penalty is solved by proximal Newton steps on the working set (one
// step per round of the driver), each solving the quadratic model of the
// loss by coordinate descent or FISTA; the certificate is the GLM duality
// gap (glm_family.cpp). What differs between GLMs is their cumulant
// (cumulant.h).
#ifndef KOVRA_PATH_GLM_FAMILY_H
#define KOVRA_PATH_GLM_FAMILY_H

#include <memory>

#include "cumulant.h"
#include "path_family.h"
#include "path_types.h"
#include "prepare.h"

namespace kovra {
namespace path {

// The quadratic models are solved by `algorithm`. Throws
// std::invalid_argument when a response is not one of the family's.
std::unique_ptr<PathFamily> glm_family(const PathProblem& problem,
                                       const Prepared* prep,
                                       Algorithm algorithm,
                                       std::unique_ptr<Cumulant> cumulant);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_GLM_FAMILY_H
