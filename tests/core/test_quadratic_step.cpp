// test_quadratic_step.cpp: the proximal Newton step's quadratic model
// (quadratic_step.h) against a weighted least-squares fit solved directly,
// and its stall counter: when it sends a model to a Newton step on the
// support, and when it forgets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "cholesky.h"
#include "dense_design.h"
#include "prepare.h"
#include "quadratic_step.h"
#include "test_path_support.h"

namespace {

namespace kp = kovra::path;
using kovra_path_test::Stream;

// n rows, p columns sharing a common factor with weight `shared` (near 1:
// nearly collinear), all of mean about 1.
std::vector<double> correlated_columns(int n, int p, double shared,
                                       unsigned long long seed) {
  Stream s(seed);
  std::vector<double> x(static_cast<std::size_t>(n) * p);
  for (int i = 0; i < n; ++i) {
    const double common = s.normal();
    for (int j = 0; j < p; ++j) {
      x[static_cast<std::size_t>(j) * n + i] =
          1.0 + shared * common + std::sqrt(1.0 - shared * shared) * s.normal();
    }
  }
  return x;
}

// Those columns standardised with centre 0 and scale 1, so that the
// model's coefficients are the columns' own, with random row weights and
// working residuals.
struct Fixture {
  Fixture(int n_, int p_, double shared, unsigned long long seed)
      : n(n_),
        p(p_),
        x(correlated_columns(n_, p_, shared, seed)),
        design(x.data(), n_, p_) {
    Stream s(seed + 1);
    kovra_path_test::raw_columns(design, prep.std);
    prep.pf.assign(p, 1.0);
    prep.lower.assign(p, -kovra_path_test::kInf);
    prep.upper.assign(p, kovra_path_test::kInf);
    for (int j = 0; j < p; ++j) set.push_back(j);
    b.assign(p, 0.0);
    // Far from 0, so that no Newton step on the support stops where a
    // coefficient changes sign.
    for (int j = 0; j < p; ++j) b[j] = 100.0 + j;
    weights.resize(n);
    working.resize(n);
    for (int i = 0; i < n; ++i) {
      weights[i] = 0.2 + s.uniform();
      working[i] = s.normal();
    }
  }

  kp::QuadraticModel model(bool shift, bool exact_curvature) const {
    kp::QuadraticModel q;
    q.set = &set;
    q.b = &b;
    q.weights = weights;
    q.working = working;
    q.shift = shift;
    q.exact_curvature = exact_curvature;
    q.tol = 1e-14;
    q.budget = 100000;
    return q;
  }

  int n, p;
  std::vector<double> x;
  kp::DenseDesign design;
  kp::Prepared prep;
  std::vector<int> set;
  std::vector<double> b;
  std::vector<double> weights;
  std::vector<double> working;
};

// The unpenalised model by its normal equations: the change d of the
// coefficients (and the shift, first, with `shift`) minimising
// sum_i v_i (z_i - shift - x_i d)^2.
std::vector<double> direct_solution(const Fixture& f, bool shift) {
  const int off = shift ? 1 : 0;
  const int d = f.p + off;
  std::vector<double> h(static_cast<std::size_t>(d) * d, 0.0), r(d, 0.0);
  for (int i = 0; i < f.n; ++i) {
    std::vector<double> row(d);
    if (shift) row[0] = 1.0;
    for (int j = 0; j < f.p; ++j) {
      row[j + off] = f.x[static_cast<std::size_t>(j) * f.n + i];
    }
    for (int a = 0; a < d; ++a) {
      r[a] += f.weights[i] * row[a] * f.working[i];
      for (int c = 0; c < d; ++c) {
        h[static_cast<std::size_t>(c) * d + a] += f.weights[i] * row[a] * row[c];
      }
    }
  }
  kp::cholesky(h, d);
  kp::cholesky_solve(h, d, r.data());
  return r;
}

TEST(QuadraticStep, SolvesTheWeightedLeastSquaresModel) {
  struct Case {
    std::string what;
    bool shift;
    kp::Algorithm algorithm;
  };
  const std::vector<Case> cases = {
      {"with a shift, coordinate descent", true,
       kp::Algorithm::coordinate_descent},
      {"without a shift, coordinate descent", false,
       kp::Algorithm::coordinate_descent},
      {"with a shift, FISTA", true, kp::Algorithm::fista},
  };
  const Fixture f(40, 5, 0.5, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kp::QuadraticModel q = f.model(c.shift, true);
    q.algorithm = c.algorithm;
    long long stalled = 0;
    const kp::QuadraticSolution s =
        kp::solve_quadratic_model(f.prep, q, kovra::StopCheck(), &stalled);
    ASSERT_TRUE(s.formed);
    ASSERT_GT(s.sweeps, 0);
    const std::vector<double> direct = direct_solution(f, c.shift);
    const int off = c.shift ? 1 : 0;
    if (c.shift) {
      EXPECT_NEAR(s.shift, direct[0], 1e-8);
    } else {
      EXPECT_EQ(s.shift, 0.0);
    }
    for (int j = 0; j < f.p; ++j) {
      EXPECT_EQ(s.start[j], f.b[j]);
      EXPECT_NEAR(s.next[j] - s.start[j], direct[j + off], 1e-8) << j;
    }
  }
}

TEST(QuadraticStep, NothingToSolveOrAskedToStop) {
  const Fixture f(20, 3, 0.5, 11);
  long long stalled = 0;
  const std::vector<int> none;
  kp::QuadraticModel empty = f.model(true, true);
  empty.set = &none;
  EXPECT_FALSE(kp::solve_quadratic_model(f.prep, empty, kovra::StopCheck(),
                                         &stalled).formed);
  kp::QuadraticModel weightless = f.model(true, true);
  weightless.weights.assign(f.n, 0.0);
  EXPECT_FALSE(kp::solve_quadratic_model(f.prep, weightless,
                                         kovra::StopCheck(), &stalled).formed);
  kovra::StopCheck stop;
  stop.requested = [](void*) { return true; };
  const kp::QuadraticSolution s =
      kp::solve_quadratic_model(f.prep, f.model(true, true), stop, &stalled);
  EXPECT_EQ(s.sweeps, -1);
}

// Nearly collinear columns without penalty: the capped rounds stall, and
// the sweeps spent in vain pay for a Newton step on the support. With the
// loss's own curvature the count is kept, so that the next model goes to
// its Newton step after a few sweeps; with a stand-in each Newton step is
// paid afresh. A model the sweeps solve clears the count.
TEST(QuadraticStep, TheStallCountSendsStalledModelsToNewton) {
  const Fixture collinear(60, 8, 0.999, 3);
  const Fixture easy(60, 8, 0.0, 3);
  struct Case {
    std::string what;
    const Fixture* fixture;
    bool exact_curvature;
    bool stalls;          // the count is left above 0
    long long at_most;    // sweeps of a second model, stall count kept
  };
  const std::vector<Case> cases = {
      {"exact curvature, stalled", &collinear, true, true, 3 + 3 + 2},
      {"a stand-in, stalled", &collinear, false, false, 20 + 3 + 2},
      {"solved by sweeps", &easy, true, false, 20 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const kp::QuadraticModel q = c.fixture->model(true, c.exact_curvature);
    long long stalled = 0;
    const kp::QuadraticSolution first =
        kp::solve_quadratic_model(c.fixture->prep, q, kovra::StopCheck(),
                                  &stalled);
    ASSERT_TRUE(first.formed);
    EXPECT_EQ(stalled > 0, c.stalls);
    const kp::QuadraticSolution second =
        kp::solve_quadratic_model(c.fixture->prep, q, kovra::StopCheck(),
                                  &stalled);
    EXPECT_LE(second.sweeps, c.at_most);
    // However they got there, both solved the model.
    const std::vector<double> direct = direct_solution(*c.fixture, true);
    for (int j = 0; j < c.fixture->p; ++j) {
      EXPECT_NEAR(first.next[j] - first.start[j], direct[j + 1], 1e-6) << j;
      EXPECT_NEAR(second.next[j] - second.start[j], direct[j + 1], 1e-6) << j;
    }
  }
}

}  // namespace
