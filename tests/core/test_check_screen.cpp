// test_check_screen.cpp: the check's screen (check_screen.h) on residuals
// given directly, so that what it skips can be held to the exact
// gradients.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "check_screen.h"

namespace {

namespace kp = kovra::path;

// A small dense design, column-major, with each column's Euclidean norm.
struct Columns {
  int n, m;
  std::vector<double> x, norm;

  Columns(int n_, int m_, unsigned seed) : n(n_), m(m_), x(n_ * m_), norm(m_) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    for (double& v : x) v = z(rng);
    for (int j = 0; j < m; ++j) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += x[j * n + i] * x[j * n + i];
      norm[j] = std::sqrt(s);
    }
  }

  double product(int j, const std::vector<double>& r) const {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += x[j * n + i] * r[i];
    return s;
  }
};

// Residuals along a path move much as they moved before: r(t) = r0 + t u
// + t^2 v / 2 with a small curvature v, so the moves between the last full
// passes explain most of the next. Every column skipped must keep its
// exact gradient below its weight, and the estimate it is handed must be
// within staleness() |x_j| of that gradient (the model dual's bound rests
// on both). Read against the plain bound |g0_j| + |x_j| |r - r0|, the
// combination of past moves must let more columns be skipped, or it is
// not working.
TEST(CheckScreen, SkipsOnlyColumnsThatStayWithinTheirWeights) {
  const Columns c(40, 400, 7);
  std::mt19937 rng(11);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> r0(c.n), u(c.n), v(c.n);
  for (int i = 0; i < c.n; ++i) {
    r0[i] = z(rng);
    u[i] = z(rng);
    v[i] = 0.05 * z(rng);
  }
  auto residual = [&](double t) {
    std::vector<double> r(c.n);
    for (int i = 0; i < c.n; ++i) r[i] = r0[i] + t * u[i] + 0.5 * t * t * v[i];
    return r;
  };
  // Weights at three quarters of the largest gradient at the end (each
  // on its column's scale), so that some columns come within reach.
  const std::vector<double> last = residual(1.0);
  std::vector<kp::CoefPenalty> penalty(c.m);
  double largest = 0.0;
  for (int j = 0; j < c.m; ++j) {
    largest = std::max(largest, std::fabs(c.product(j, last)) / c.norm[j]);
  }
  for (int j = 0; j < c.m; ++j) {
    penalty[j] = kp::CoefPenalty{0.75 * largest * c.norm[j], 0.0,
                                 -INFINITY, INFINITY};
  }

  kp::CheckScreen screen(c.n, c.m);
  std::vector<double> g(c.m);
  std::vector<double> reference_r, reference_g;
  int computed_last = 0, screened = 0;
  for (int step = 0; step <= 10; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::vector<double> r = residual(0.1 * step);
    const kp::CheckScreen::AllGradients all = [&](double* out) {
      for (int j = 0; j < c.m; ++j) out[j] = c.product(j, r);
      computed_last = c.m;
    };
    const kp::CheckScreen::SomeGradients some =
        [&](const std::vector<int>& cols, double* out) {
          for (int j : cols) out[j] = c.product(j, r);
          computed_last = static_cast<int>(cols.size());
        };
    const long long before = screen.skipped();
    // The first two checks are full passes, so that one past move is known.
    screen.gradients_of_residual(r, c.norm, penalty, step >= 2, all, some,
                                 g.data());
    const long long skipped = screen.skipped() - before;
    EXPECT_EQ(skipped + computed_last, c.m);
    if (skipped == 0) {
      reference_r = r;
      reference_g = g;
      EXPECT_EQ(screen.staleness(), 0.0);
      continue;
    }
    ++screened;
    double moved = 0.0;
    for (int i = 0; i < c.n; ++i) {
      moved += (r[i] - reference_r[i]) * (r[i] - reference_r[i]);
    }
    moved = std::sqrt(moved);
    int plain = 0;
    for (int j = 0; j < c.m; ++j) {
      const double exact = c.product(j, r);
      if (std::fabs(reference_g[j]) + moved * c.norm[j] < penalty[j].a) {
        ++plain;
      }
      EXPECT_LE(std::fabs(g[j] - exact),
                screen.staleness() * c.norm[j] * (1.0 + 1e-12))
          << "column " << j << "'s estimate is off by more than staleness";
      if (g[j] != exact) {
        EXPECT_LT(std::fabs(exact), penalty[j].a)
            << "column " << j << " was skipped but breaks its weight";
      }
    }
    EXPECT_GT(skipped, plain) << "no more skipped than the plain bound";
  }
  EXPECT_GE(screened, 8) << "the checks fell back to full passes";
}

}  // namespace
