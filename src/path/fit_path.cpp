// fit_path.cpp: one entry, one path per family.
#include "fit_path.h"

#include <stdexcept>

namespace kovra {
namespace path {

PathResult gaussian_path(const PathProblem& problem,
                         const PathSettings& settings);
PathResult binomial_path(const PathProblem& problem,
                         const PathSettings& settings);

PathResult fit_path(const PathProblem& problem, const PathSettings& settings) {
  if (!(settings.thresh > 0.0 && settings.thresh < 1.0)) {
    throw std::invalid_argument("thresh outside (0, 1)");
  }
  if (settings.lambda.empty() &&
      (settings.nlambda < 1 || !(settings.lambda_min_ratio > 0.0) ||
       !(settings.lambda_min_ratio < 1.0))) {
    throw std::invalid_argument("nlambda or lambda_min_ratio out of range");
  }
  for (std::size_t k = 0; k < settings.lambda.size(); ++k) {
    if (!(settings.lambda[k] >= 0.0) ||
        (k > 0 && !(settings.lambda[k] < settings.lambda[k - 1]))) {
      throw std::invalid_argument("lambda must decrease and be >= 0");
    }
  }
  if (problem.family == Family::binomial) {
    return binomial_path(problem, settings);
  }
  return gaussian_path(problem, settings);
}

}  // namespace path
}  // namespace kovra
