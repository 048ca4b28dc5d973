// test_support_factor.cpp: the Newton step's kept Cholesky factor, updated
// through a sequence of supports (columns joining, leaving, both, a ridge
// that changes, a column in the span of the others), against a solve with
// a factor formed afresh for each support.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "cholesky.h"
#include "dense_design.h"
#include "gaussian_model.h"
#include "support_factor.h"
#include "test_path_support.h"

namespace {

namespace kp = kovra::path;
using kovra_path_test::Stream;

struct Step {
  std::string what;
  std::vector<int> free;
  double ridge;
  long long rebuilds;  // factorisations from scratch so far
};

TEST(SupportFactor, UpdatesSolveAsAFreshFactorDoes) {
  const int n = 40, p = 9;
  Stream s(99);
  std::vector<double> x(static_cast<std::size_t>(n) * p);
  for (int i = 0; i < n; ++i) {
    const double common = s.normal();
    for (int j = 0; j < p; ++j) {
      x[static_cast<std::size_t>(j) * n + i] = 0.6 * common + s.normal();
    }
  }
  // Column 8 is column 2 again: never in a support with it.
  for (int i = 0; i < n; ++i) x[8 * n + i] = x[2 * n + i];
  const kp::DenseDesign design(x.data(), n, p);
  kp::Standardized st;
  st.x = &design;
  st.w.assign(n, 1.0 / n);
  for (int j = 0; j < p; ++j) {
    st.cols.push_back(j);
    st.mean.push_back(0.0);
    st.centre.push_back(0.0);
    st.scale.push_back(1.0);
    st.curvature.push_back(design.weighted_squares(j, st.w.data()));
  }
  std::vector<double> y(n);
  for (double& v : y) v = s.normal();
  const kp::GramModel model(&st, y, kovra::StopCheck());

  const std::vector<Step> steps = {
      {"first support", {1, 4, 6}, 0.0, 1},
      {"two join", {1, 2, 4, 6, 7}, 0.0, 1},
      {"the first leaves", {2, 4, 6, 7}, 0.0, 1},
      {"two leave, one of them last", {2, 6}, 0.0, 1},
      {"several join", {0, 2, 3, 5, 6, 7}, 0.0, 1},
      {"one leaves and two join", {0, 1, 2, 3, 5, 6, 7}, 0.0, 1},
      {"unchanged", {0, 1, 2, 3, 5, 6, 7}, 0.0, 1},
      {"the ridge changes", {0, 1, 2, 3, 5, 6, 7}, 0.3, 2},
      {"the ridge goes back", {0, 1, 2}, 0.0, 3},
      {"a copy of a column joins", {0, 1, 2, 8}, 0.0, 4},
  };
  kp::SupportFactor factor;
  std::vector<kp::CoefPenalty> penalty(p);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (kp::CoefPenalty& h : penalty) h = {0.1, step.ridge, -kovra_path_test::kInf,
                                       kovra_path_test::kInf};
    factor.update(model, step.free, penalty);
    EXPECT_EQ(factor.rebuilds(), step.rebuilds);
    std::vector<int> order = factor.order();
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, step.free);
    const int k = static_cast<int>(order.size());
    std::vector<double> h(static_cast<std::size_t>(k) * k);
    model.set_gram(order, h.data());
    for (int a = 0; a < k; ++a) h[static_cast<std::size_t>(a) * k + a] += step.ridge;
    std::vector<double> b(k), expected(k);
    for (int a = 0; a < k; ++a) b[a] = expected[a] = std::sin(1.0 + a);
    std::vector<double> fresh = h;
    if (step.what == "a copy of a column joins") {
      // Its pivot vanishes: the factor is formed afresh (counted above),
      // with the floor that keeps the solve finite.
      factor.solve(b.data());
      for (double v : b) EXPECT_TRUE(std::isfinite(v));
      continue;
    }
    kp::cholesky(fresh, k);
    kp::cholesky_solve(fresh, k, expected.data());
    factor.solve(b.data());
    for (int a = 0; a < k; ++a) {
      EXPECT_NEAR(b[a], expected[a], 1e-10 * (1.0 + std::fabs(expected[a])))
          << "column " << order[a];
    }
  }
}

}  // namespace
