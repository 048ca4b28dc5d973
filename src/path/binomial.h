// binomial.h: the binomial family (logistic regression) for the GLM family
// of the path driver (glm_family.h). Responses are 0 or 1.
#ifndef KOVRA_PATH_BINOMIAL_H
#define KOVRA_PATH_BINOMIAL_H

#include <memory>

#include "cumulant.h"

namespace kovra {
namespace path {

std::unique_ptr<Cumulant> binomial_cumulant();

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_BINOMIAL_H
