// binomial_path.cpp: the penalty loop for the logistic loss.
#include <stdexcept>

#include "fit_path.h"

namespace kovra {
namespace path {

PathResult binomial_path(const PathProblem& /*problem*/,
                         const PathSettings& /*settings*/) {
  throw std::invalid_argument("the binomial family is not available");
}

}  // namespace path
}  // namespace kovra
