// support_factor.h: the Cholesky factor of the support's Gram, kept from one
// Newton step to the next.
//
// The Newton step on the support (solver.h) solves with G_FF + diag(k_F).
// Factoring that afresh costs k^3 / 3 for k free coefficients, which on a
// support of hundreds costs more than the sweeps the step saves. Along a
// path the support mostly grows, and the matrix of the columns that stay is
// the same (the Gram does not change, nor does the ridge part of a lasso),
// so the factor is kept: a column that joins adds one row (k^2), and one
// that leaves is taken out by plane rotations (k^2). Only a change of the
// ridge part refactors from scratch.
#ifndef KOVRA_PATH_SUPPORT_FACTOR_H
#define KOVRA_PATH_SUPPORT_FACTOR_H

#include <vector>

#include "gaussian_model.h"
#include "penalty.h"

namespace kovra {
namespace path {

class SupportFactor {
 public:
  // Makes the factor that of the columns `free` (in any order) for these
  // penalties; afterwards order() lists them in the factor's order.
  void update(const GaussianModel& model, const std::vector<int>& free,
              const std::vector<CoefPenalty>& penalty);
  const std::vector<int>& order() const { return order_; }
  // What update() and a solve would cost now, in multiply-adds, for the
  // support of the model's coefficients; `gram` and `n` as in
  // newton_cost() (solver.h). Infinite with no non-zero coefficient.
  double cost(const GaussianModel& model,
              const std::vector<CoefPenalty>& penalty, bool gram,
              int n) const;
  // Solves (G_FF + diag(k_F)) x = b in place, b in order().
  void solve(double* b) const;
  // Factorisations from scratch and columns added or removed since the
  // start (for tests and tracing).
  long long rebuilds() const { return rebuilds_; }
  long long changes() const { return changes_; }

 private:
  void rebuild(const GaussianModel& model, const std::vector<int>& free,
               const std::vector<CoefPenalty>& penalty);
  void remove(int position);
  bool append(const GaussianModel& model, const std::vector<int>& joining,
              const std::vector<CoefPenalty>& penalty);
  // Entry (i, c) of L, c <= i (c = i + 1 too, between the two halves of a
  // removal).
  double& at(int i, int c) { return rows_[i][c]; }
  double at(int i, int c) const { return rows_[i][c]; }

  std::vector<int> order_;     // the factor's columns
  std::vector<double> ridge_;  // their k_j when factored
  // L row by row, row i holding its i + 1 entries up to the diagonal: the
  // factor takes half of a square's memory, and a column that joins adds
  // one row without moving the others, so a support of a thousand columns
  // on sparse data never holds two copies of a square at once.
  std::vector<std::vector<double>> rows_;
  double floor_ = 0.0;         // smallest pivot accepted
  long long rebuilds_ = 0;
  long long changes_ = 0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_SUPPORT_FACTOR_H
