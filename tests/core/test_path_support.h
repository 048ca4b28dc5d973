// test_path_support.h: problems for the path engine's tests, and reference
// quantities computed from the definition of the problem, independently of
// the engine.
//
// The problem, on the user's scale, for one penalty lambda:
//   minimise over (a0, beta)
//     (1/2) sum_i w_i (y_i - offset_i - a0 - x_i beta)^2
//     + lambda sum_j pf_j (alpha |b_j| + (1 - alpha) / (2 s_y) b_j^2)
//   subject to lower_j <= beta_j <= upper_j,
// with w the weights normalised to sum 1, b_j = beta_j s_j, s_j the weighted
// standard deviation of column j with standardisation and 1 without, a0 = 0
// without an intercept, and s_y the spread of the response,
// sqrt(sum_i w_i (y_i - offset_i - ybar)^2) (ybar 0 without an intercept):
// glmnet fits least squares on a response scaled to unit spread, so on the
// response's own scale its ridge term is divided by s_y. Columns with an infinite penalty factor, with both
// limits 0, or holding one value throughout are held at 0 (as glmnet does).
//
// Everything here is written in long double from that definition: the
// centring and scaling, the residuals, the objective, the optimality
// conditions, and a plain cyclic coordinate descent run far tighter than the
// engine is asked to go, whose objective stands in for the true minimum.
#ifndef KOVRA_TEST_PATH_SUPPORT_H
#define KOVRA_TEST_PATH_SUPPORT_H

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dense_design.h"
#include "fit_path.h"
#include "gaussian_model.h"
#include "sparse_design.h"

namespace kovra_path_test {

const double kInf = std::numeric_limits<double>::infinity();

// A deterministic stream of numbers, the same on every platform (the
// standard library's distributions are not).
class Stream {
 public:
  explicit Stream(unsigned long long seed) : state_(seed * 2654435761ULL + 1) {}
  double uniform();  // in (0, 1)
  double normal();

 private:
  unsigned long long state_;
};

// A problem on the user's scale; empty weights, offset, pf, lower or upper
// mean equal weights, no offset, pf 1, no limits.
struct PathCase {
  std::string name;
  int n = 0;
  int p = 0;
  std::vector<double> x;  // column-major
  std::vector<double> y;
  std::vector<double> weights;
  std::vector<double> offset;
  double alpha = 1.0;
  std::vector<double> pf;
  std::vector<double> lower;
  std::vector<double> upper;
  bool intercept = true;
  bool standardize = true;
  double lambda_min_ratio = 1e-3;
  std::vector<double> lambda;  // given penalties; empty: generated

  double& at(int i, int j) { return x[static_cast<std::size_t>(j) * n + i]; }
  double at(int i, int j) const { return x[static_cast<std::size_t>(j) * n + i]; }
  double pf_of(int j) const { return pf.empty() ? 1.0 : pf[j]; }
  double lower_of(int j) const { return lower.empty() ? -kInf : lower[j]; }
  double upper_of(int j) const { return upper.empty() ? kInf : upper[j]; }
};

// n x p standard normal columns, y = x b + noise / 2 with b_j = 2, -1.5, 1,
// 0, ... for the first columns.
PathCase gaussian_case(const std::string& name, int n, int p,
                       unsigned long long seed);

// The same matrix in compressed sparse column form, zeros dropped.
struct Csc {
  std::vector<int> i;
  std::vector<int> p;
  std::vector<double> x;
};
Csc to_csc(const std::vector<double>& x, int n, int p);

// The engine's view of a case, dense or sparse; owns what it points to.
class EngineProblem {
 public:
  EngineProblem(const PathCase& c, bool sparse);
  EngineProblem(const EngineProblem&) = delete;
  EngineProblem& operator=(const EngineProblem&) = delete;
  kovra::path::PathProblem& get() { return problem_; }

 private:
  Csc csc_;
  std::unique_ptr<kovra::path::Design> design_;
  kovra::path::PathProblem problem_;
};

// One penalty's coefficients on the user's scale.
struct Solution {
  long double a0 = 0.0L;
  std::vector<long double> beta;
};

// Penalty k of a fit, dense.
Solution solution_at(const kovra::path::PathResult& r, int k, int p);

// Checks that every array of a result has the length its lambda says, that
// beta_p is a valid column pointer into sorted, in-range row indices, that
// df counts the stored coefficients and that converged is gap <= thresh.
::testing::AssertionResult WellFormed(const kovra::path::PathResult& r, int p,
                                      double thresh);

class Reference {
 public:
  explicit Reference(const PathCase& c);

  // The objective at a solution, +Inf when a held column is not zero or a
  // limit is broken.
  long double objective(const Solution& s, double lambda) const;
  // The objective at beta = 0 with the best intercept.
  long double null_objective() const;
  // sum_i w_i r_i^2 / sum_i w_i r0_i^2 at the solution, r0 the residual of
  // the intercept alone: 1 - the deviance ratio.
  long double unexplained(const Solution& s) const;
  // sum_i weights_i r0_i^2 (the user's weights, not normalised).
  long double null_deviance() const;
  // Fitted values x_i beta + a0 (offset left out).
  std::vector<long double> fitted(const Solution& s) const;
  // sqrt(sum_i w_i (u_i - v_i)^2).
  long double distance(const std::vector<long double>& u,
                       const std::vector<long double>& v) const;
  // max_j |g_j| / (alpha pf_j) over the penalised columns, g at the fit of
  // the columns with no penalty alone (within their limits): the smallest
  // penalty at which every penalised coefficient is zero, with glmnet's
  // floor of 1e-3 on alpha.
  long double lambda_max() const;

  // The optimality conditions at s, each allowed the slack that a
  // suboptimality of `epsilon` (absolute) permits: a coordinate whose
  // condition is broken by v can lower the objective by
  // min(v^2 / (2 (H_jj + k_j)), v d / 2), d the room before the next kink
  // or limit, so that must be at most epsilon. With an intercept, the
  // weighted residuals must sum to zero the same way.
  ::testing::AssertionResult SatisfiesKkt(const Solution& s, double lambda,
                                          long double epsilon) const;

  // Plain cyclic coordinate descent in long double from `start` (or zero)
  // until no coordinate moves the objective by more than 1e-26 of the null
  // objective, or `max_sweeps`.
  Solution solve(double lambda, const Solution* start,
                 long max_sweeps = 200000) const;

 private:
  struct Column {
    bool held = false;
    long double centre = 0.0L;
    long double scale = 1.0L;
    long double curvature = 0.0L;
    std::vector<long double> z;  // (x_j - centre) / scale
  };
  // The residual with the intercept profiled out, at standardised b.
  std::vector<long double> residual_std(const std::vector<long double>& b) const;
  Solution to_user(const std::vector<long double>& b) const;
  std::vector<long double> to_std(const Solution& s) const;
  std::vector<long double> gradients(const std::vector<long double>& r) const;

  const PathCase c_;
  std::vector<long double> w_;
  long double weight_total_ = 0.0L;
  std::vector<long double> ytilde_;  // y - offset, centred with an intercept
  long double y_centre_ = 0.0L;
  long double ridge_scale_ = 1.0L;   // s_y
  std::vector<Column> col_;
};

// `st` over every column of `design` as it stands (centre 0, scale 1),
// with equal row weights: for tests of the solvers on columns chosen
// directly.
inline void raw_columns(const kovra::path::DenseDesign& design,
                        kovra::path::Standardized& st) {
  const int n = design.n();
  st.x = &design;
  st.w.assign(n, 1.0 / n);
  for (int j = 0; j < design.p(); ++j) {
    st.cols.push_back(j);
    st.mean.push_back(design.dot(j, st.w.data()));
    st.centre.push_back(0.0);
    st.scale.push_back(1.0);
    st.curvature.push_back(design.weighted_squares(j, st.w.data()));
  }
}

}  // namespace kovra_path_test

#endif  // KOVRA_TEST_PATH_SUPPORT_H
