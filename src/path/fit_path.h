// fit_path.h: the engine's one entry point.
#ifndef KOVRA_PATH_FIT_PATH_H
#define KOVRA_PATH_FIT_PATH_H

#include "path_types.h"

namespace kovra {
namespace path {

// Fits the path. Throws std::invalid_argument for a malformed problem,
// std::domain_error when a sequence of penalties cannot be generated (every
// coefficient is zero at every penalty), std::bad_alloc when memory runs
// out. An interrupt through settings.stop returns the penalties finished so
// far with status `interrupted`.
PathResult fit_path(const PathProblem& problem, const PathSettings& settings);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_FIT_PATH_H
