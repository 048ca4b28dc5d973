// fit_path.cpp: the engine's entry: checks the settings, prepares the
// problem, makes its family and hands both to the one path driver.
#include "fit_path.h"

#include <memory>
#include <stdexcept>

#include "binomial.h"
#include "cox_family.h"
#include "gaussian_family.h"
#include "glm_family.h"
#include "mgaussian_family.h"
#include "multinomial_family.h"
#include "path_driver.h"
#include "poisson.h"
#include "prepare.h"

namespace kovra {
namespace path {

// Rejects bad settings before any costly work, then prepares the problem, builds the one family
// that matches its loss and lets drive_path run the sequence. The prepared data lives here and the
// families receive its address, so it must outlive them.
PathResult fit_path(const PathProblem& problem, const PathSettings& settings) {
  // The negated comparison also rejects NaN.
  if (!(settings.thresh > 0.0 && settings.thresh < 1.0)) {
    throw std::invalid_argument("thresh outside (0, 1)");
  }
  if (settings.lambda.empty() &&
      (settings.nlambda < 1 || !(settings.lambda_min_ratio > 0.0) ||
       !(settings.lambda_min_ratio < 1.0))) {
    throw std::invalid_argument("nlambda or lambda_min_ratio out of range");
  }
  // Strict decrease rules out duplicates: 1.0, 0.5, 0.5 throws at k = 2.
  for (std::size_t k = 0; k < settings.lambda.size(); ++k) {
    if (!(settings.lambda[k] >= 0.0) ||
        (k > 0 && !(settings.lambda[k] < settings.lambda[k - 1]))) {
      throw std::invalid_argument("lambda must decrease and be >= 0");
    }
  }
  // The family must be built before drive_path reads prep, since a constructor may change it: the
  // Gaussian one sets ridge_scale.
  Prepared prep = prepare(problem);
  std::unique_ptr<PathFamily> family;
  switch (problem.family) {
    case Family::binomial:
      family = glm_family(problem, &prep, settings.algorithm,
                          binomial_cumulant());
      break;
    case Family::cox:
      family = cox_family(problem, &prep, settings.algorithm);
      break;
    case Family::poisson:
      family = glm_family(problem, &prep, settings.algorithm,
                          poisson_cumulant());
      break;
    case Family::multinomial:
      family = multinomial_family(problem, &prep, settings.algorithm);
      break;
    case Family::mgaussian:
      family = mgaussian_family(problem, &prep);
      break;
    case Family::gaussian: {
      // Held by its own type so that interrupted() can be asked before it becomes a PathFamily.
      std::unique_ptr<GaussianFamily> gaussian(
          new GaussianFamily(problem, &prep, settings));
      // Only forming the Gram can set this, hence gram_mode; no penalty was fitted, so beta_p
      // holds its single leading 0.
      if (gaussian->interrupted()) {
        PathResult result;
        result.status = PathStatus::interrupted;
        result.beta_p.push_back(0);
        result.gram_mode = true;
        return result;
      }
      family = std::move(gaussian);
      break;
    }
  }
  return drive_path(problem, settings, prep, *family);
}

}  // namespace path
}  // namespace kovra
