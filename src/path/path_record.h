// path_record.h: what the penalty loop records: the generated sequence of
// penalties, the recording of each solution on the user's scale, and
// glmnet's rules for ending a generated sequence early.
#ifndef KOVRA_PATH_PATH_RECORD_H
#define KOVRA_PATH_PATH_RECORD_H

#include <functional>
#include <vector>

#include "gaussian_model.h"
#include "path_types.h"

namespace kovra {
namespace path {

// `count` penalties from lambda_max down to ratio * lambda_max, evenly
// spaced on the log scale.
std::vector<double> generated_sequence(double lambda_max, int count,
                                       double ratio);

// What one penalty's solve reports.
struct PenaltyFit {
  double lambda;
  double deviance_ratio;
  double gap;        // relative duality gap
  double objective;
  long long passes;
  bool certified;
};

class PathRecorder {
 public:
  // `width` coefficients per column (K), laid out j K + k in the solutions.
  PathRecorder(PathResult* result, int m, int width = 1)
      : result_(result), ever_(m, 0), width_(width) {
    result_->beta_p.assign(1, 0);
    result_->width = width;
  }
  // Appends the solution b (standardised, over the included columns of
  // `st`) with intercepts base_k - sum_j c_j beta_jk (K of them: a column
  // counts as a variable when any of its K coefficients is non-zero).
  // Returns false, and
  // records nothing, when it would bring more than pmax variables into the
  // path (pmax INT_MAX: no limit): glmnet leaves that penalty out and
  // stops.
  bool add(const Standardized& st, const std::vector<double>& b,
           const double* intercept_base, const PenaltyFit& fit, int pmax);
  bool add(const Standardized& st, const std::vector<double>& b,
           double intercept_base, const PenaltyFit& fit, int pmax) {
    return add(st, b, &intercept_base, fit, pmax);
  }
  // Whether a generated sequence ends after the penalty just added, at
  // position `step` of `total` (never before the fifth): more non-zeros
  // than dfmax, a deviance ratio past 0.999, or ratios that have levelled
  // off by the family's rule, `settled(the ratios so far)`.
  bool ends_generated_sequence(
      int step, int total, int dfmax,
      const std::function<bool(const std::vector<double>&)>& settled);

 private:
  PathResult* result_;
  std::vector<char> ever_;
  int width_;
  int ever_count_ = 0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_PATH_RECORD_H
