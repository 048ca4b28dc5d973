// check_screen.h: the pass over every column that checks a penalty's
// solution, spared for the columns that provably cannot matter.
//
// The check needs g_j = x~_j' W r for every column, one pass over X. Yet
// from the gradients g0 of the last full pass, at residual r0,
//   |g_j(r)| <= |g0_j| + |x~_j|_W |r - r0|_W      (Cauchy-Schwarz),
// and a column whose bound stays below its l1 weight a_j can neither break
// its optimality condition nor change the certificate: its conjugate is 0
// at every dual scale c <= 1, and it does not limit that scale. Along a
// path the residual moves little from one penalty to the next, so most
// columns far from entering are skipped. The skipped columns keep their
// gradient from the last full pass, which the strong rule then reads.
//
// The bound holds for the plain rescaled residual only, so the screen is
// off while unpenalised columns are projected out of the dual point.
#ifndef KOVRA_PATH_CHECK_SCREEN_H
#define KOVRA_PATH_CHECK_SCREEN_H

#include <vector>

#include "gaussian_model.h"
#include "penalty.h"

namespace kovra {
namespace path {

class CheckScreen {
 public:
  CheckScreen(const Standardized* st, int n);

  // The gradients the check reads, into g (m values): each either computed
  // or skipped as above. `allowed` false computes them all. A full pass is
  // made (and becomes the new reference) when there is no reference yet or
  // when more than half the columns would be computed anyway.
  void gradients(const GaussianModel& model,
                 const std::vector<CoefPenalty>& penalty, bool allowed,
                 double* g);

  // Columns skipped so far.
  long long skipped() const { return skipped_; }

 private:
  void full_pass(const GaussianModel& model, double* g);

  const Standardized* st_;
  std::vector<double> r0_;    // residual of the last full pass
  std::vector<double> g0_;    // its gradients
  std::vector<double> r_;     // scratch: the current residual
  std::vector<int> compute_;  // scratch: the columns to compute
  bool have_reference_ = false;
  long long skipped_ = 0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_CHECK_SCREEN_H
