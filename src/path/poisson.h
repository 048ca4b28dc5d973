// poisson.h: the Poisson family (log link) for the GLM family of the path
// driver (glm_family.h). Responses are counts or rates, >= 0.
#ifndef KOVRA_PATH_POISSON_H
#define KOVRA_PATH_POISSON_H

#include <memory>

#include "cumulant.h"

namespace kovra {
namespace path {

std::unique_ptr<Cumulant> poisson_cumulant();

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_POISSON_H
