// path_driver.h: the one penalty loop, written against PathFamily.
#ifndef KOVRA_PATH_PATH_DRIVER_H
#define KOVRA_PATH_PATH_DRIVER_H

#include "path_family.h"
#include "path_types.h"
#include "prepare.h"

namespace kovra {
namespace path {

// Fits the path of `problem` for the family, whose null state is the one
// it was made with. Throws std::domain_error when a sequence must be
// generated and no penalised coefficient can leave zero.
PathResult drive_path(const PathProblem& problem,
                      const PathSettings& settings, const Prepared& prep,
                      PathFamily& family);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_PATH_DRIVER_H
