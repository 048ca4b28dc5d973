// certificate.h: the duality gap that certifies a penalty's solution.
//
// Weak duality bounds the optimum from below: for any dual point rho (an
// n-vector), with h_j* the conjugate of coefficient j's penalty,
//   P(b) >= D(rho) = <rho, y~>_W - |rho|_W^2 / 2 - sum_j h_j*(x~_j' W rho).
// The dual point is the residual, rho = c (r - X~_U gamma): columns with no
// penalty and no bounds (the set U) have an infinite conjugate away from 0,
// so the residual is first made orthogonal to them (gamma solves
// G_UU gamma = g_U), and then scaled by c in (0, 1] so that every other
// conjugate is finite, choosing the best such c. At the optimum c = 1 and
// gamma = 0, so the gap P - D closes; before it, the gap bounds how far P is
// above its minimum. No solver decides convergence by itself: they all ask
// this certificate.
#ifndef KOVRA_PATH_CERTIFICATE_H
#define KOVRA_PATH_CERTIFICATE_H

#include <vector>

#include "gaussian_model.h"
#include "penalty.h"

namespace kovra {
namespace path {

// What the projection on the unpenalised columns needs, fixed for a path.
struct UnpenalisedColumns {
  std::vector<int> set;               // U, as included-column indices
  std::vector<double> chol;           // Cholesky factor of G_UU (|U|^2)
  std::vector<double> gram_columns;   // G_{., U}: m x |U|, column-major
  std::vector<double> response;       // c_U = x~_u' W y~
  bool empty() const { return set.empty(); }
};

// Builds the above from the model (one Gram column per unpenalised column).
UnpenalisedColumns unpenalised_columns(const GaussianModel& model,
                                       const std::vector<int>& set,
                                       const std::vector<double>& response);

struct GapReport {
  double primal = 0.0;
  double dual = 0.0;
  double gap = 0.0;       // primal - dual, >= 0 up to rounding
  double relative = 0.0;  // gap / primal
};

// The gap at the model's coefficients. `g` holds the gradients of the m
// columns at those coefficients (all_gradients()). With `only`, the
// conjugates are taken over those columns alone: the gap of the problem
// restricted to them, which costs no pass over the other columns and equals
// the full gap when none of them breaks its optimality condition. It
// certifies nothing by itself; the path uses it to decide when a full check
// is worth its pass.
GapReport gaussian_gap(const GaussianModel& model,
                       const std::vector<CoefPenalty>& penalty,
                       const std::vector<double>& g,
                       const UnpenalisedColumns& unpenalised,
                       const std::vector<int>* only = nullptr);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_CERTIFICATE_H
