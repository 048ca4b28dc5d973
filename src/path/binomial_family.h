// binomial_family.h: logistic regression as a family of the path driver.
//
// Each penalty is solved by proximal Newton steps on the working set (one
// step per round of the driver), each solving the quadratic model of the
// loss by coordinate descent; the certificate is the logistic duality gap
// (binomial_family.cpp).
#ifndef KOVRA_PATH_BINOMIAL_FAMILY_H
#define KOVRA_PATH_BINOMIAL_FAMILY_H

#include <memory>

#include "path_family.h"
#include "path_types.h"
#include "prepare.h"

namespace kovra {
namespace path {

// The quadratic models are solved by `algorithm`. Throws
// std::invalid_argument when a response is not 0 or 1.
std::unique_ptr<PathFamily> binomial_family(const PathProblem& problem,
                                            const Prepared* prep,
                                            Algorithm algorithm);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_BINOMIAL_FAMILY_H
