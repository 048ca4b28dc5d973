// check_screen.h: the pass over every column that checks a penalty's
// solution, spared for the columns that provably cannot matter.
//
// The check needs g_j = x~_j' r for every column, one pass over X, where r
// is the family's residual (least squares: W r with r its residual; a GLM:
// W (y - mu)). Yet from the gradients g0 of the last full pass, at
// residual r0,
//   |g_j(r)| <= |g0_j| + |x~_j| |r - r0|      (Cauchy-Schwarz),
// in any norm of the rows and the column norm that goes with it, and a
// column whose bound stays below its l1 weight a_j can neither break its
// optimality condition nor change the certificate: its conjugate is 0 at
// every dual scale c <= 1, and it does not limit that scale. Along a path
// the residual moves little from one penalty to the next, so most columns
// far from entering are skipped.
//
// It also keeps moving much as it moved: the part of r - r0 along the moves
// between the last full passes has a known effect on every gradient, so
// the bound is taken around that estimate, with only the remainder's size
// as its distance (check_screen.cpp). On a wide logistic path that spared
// three of every five gradients the plain bound had computed.
//
// The skipped columns are handed the estimate, which the strong rule then
// reads; a bound that rests on the gradients must add staleness() to its
// distance.
//
// For least squares the bound holds for the plain rescaled residual only,
// so the screen is off while unpenalised columns are projected out of the
// dual point.
#ifndef KOVRA_PATH_CHECK_SCREEN_H
#define KOVRA_PATH_CHECK_SCREEN_H

#include <cmath>
#include <functional>
#include <vector>

#include "gaussian_model.h"
#include "penalty.h"

namespace kovra {
namespace path {

// The room a bound on gradients x~_j' r leaves for their rounding, to add
// to a distance of residuals: each gradient may be off by a few ulps of
// |x~_j| |r|, and each part of the bound by a few of its own; a small
// fraction of |r| (n values) covers it.
double gradient_room(const double* r, int n);

// Whether a gradient g0, within `reach` of the one it stands for, provably
// keeps that one below the l1 weight a, with room for the rounding of the
// bound's parts (false for a NaN, so that such a column is computed).
inline bool stays_within(double g0, double reach, double a) {
  return (std::fabs(g0) + reach) * (1.0 + 1e-9) < a;
}

// Each column's Euclidean norm |x~_j| over the n rows.
std::vector<double> euclidean_norms(const Standardized& st, int n);

class CheckScreen {
 public:
  // Every column's gradient into g (m values), or the listed columns' into
  // their places in g.
  typedef std::function<void(double*)> AllGradients;
  typedef std::function<void(const std::vector<int>&, double*)> SomeGradients;

  CheckScreen(int n, int m);

  // Least squares: the model's residual in the W-norm, where column j's norm
  // is sqrt(H_jj).
  void gradients(const Standardized& st, const GaussianModel& model,
                 const std::vector<CoefPenalty>& penalty, bool allowed,
                 double* g);

  // Any family: residual r (n values, null when there is none to screen
  // by), its rows weighted by w in the distance (null: all 1), `norms` the
  // columns' norms in that distance, and `room` added to the distance for
  // the rounding of the gradients. Each gradient is either computed or
  // skipped as above; `allowed` false computes them all. A full pass is
  // made (and becomes the newest reference) when there is no reference yet
  // or when more than half the columns would be computed anyway.
  void gradients(const double* r, const double* w,
                 const std::vector<double>& norms, double room,
                 const std::vector<CoefPenalty>& penalty, bool allowed,
                 const AllGradients& all, const SomeGradients& some,
                 double* g);

  // A family whose gradients are x~_j' r for its residual r (n values),
  // measured in the plain Euclidean norm: `norms` from euclidean_norms().
  void gradients_of_residual(const std::vector<double>& r,
                             const std::vector<double>& norms,
                             const std::vector<CoefPenalty>& penalty,
                             bool allowed, const AllGradients& all,
                             const SomeGradients& some, double* g);

  // Columns skipped so far.
  long long skipped() const { return skipped_; }
  // How far the skipped gradients of the last call may be from the
  // current ones, as a distance of residuals (the gradient of column j
  // within staleness() |x~_j|): 0 after a full pass.
  double staleness() const { return staleness_; }

 private:
  // The moves between past full passes the bound combines.
  static constexpr int kDirections = 2;

  void full_pass(const double* r, const AllGradients& all, double* g);
  int combine_past_moves(const double* r, const double* w, double* room);

  int n_, m_;
  // The residuals and gradients of the last full passes (at most
  // capacity_), newest first; the first kept_ hold passes.
  int capacity_;
  std::vector<std::vector<double>> past_r_;
  std::vector<std::vector<double>> past_g_;
  int kept_ = 0;
  double along_[kDirections] = {0.0};  // the combination of their moves
  std::vector<double> normal_;  // scratch: the moves' cross products
  std::vector<double> centre_;  // scratch: each gradient's estimate
  std::vector<double> r_;     // scratch: the least-squares residual
  std::vector<double> root_curvature_;  // sqrt(H_jj), made when first needed
  std::vector<int> compute_;  // scratch: the columns to compute
  long long skipped_ = 0;
  double staleness_ = 0.0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_CHECK_SCREEN_H
