// test_extrapolated_descent.cpp: coordinate descent with Anderson
// extrapolation (solver.h) against plain coordinate descent run to the end,
// on nearly collinear columns where plain sweeps crawl: the same minimiser,
// within the limits, in fewer sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "dense_design.h"
#include "gaussian_model.h"
#include "solver.h"
#include "sparse_design.h"
#include "test_path_support.h"

namespace {

namespace kp = kovra::path;
using kovra_path_test::Stream;

struct Problem {
  Problem(int n_, int p_, double shared, unsigned long long seed)
      : n(n_), p(p_), x(static_cast<std::size_t>(n_) * p_), y(n_),
        design(x.data(), n_, p_) {
    Stream s(seed);
    for (int i = 0; i < n; ++i) {
      const double common = s.normal();
      for (int j = 0; j < p; ++j) {
        x[static_cast<std::size_t>(j) * n + i] =
            shared * common + std::sqrt(1.0 - shared * shared) * s.normal();
      }
      y[i] = 2.0 * common + 0.5 * s.normal();
    }
    kovra_path_test::raw_columns(design, st);
    for (int j = 0; j < p; ++j) set.push_back(j);
  }
  std::vector<kp::CoefPenalty> penalties(double lambda, double upper) const {
    std::vector<kp::CoefPenalty> pen(p);
    for (kp::CoefPenalty& c : pen) {
      c.a = lambda;
      c.k = 0.0;
      c.lower = -upper;
      c.upper = upper;
    }
    return pen;
  }
  double objective(const kp::GaussianModel& m,
                   const std::vector<kp::CoefPenalty>& pen) const {
    double s = 0.5 * m.residual_squares();
    for (int j = 0; j < p; ++j) s += pen[j].value(m.beta()[j]);
    return s;
  }
  int n, p;
  std::vector<double> x, y;
  kp::DenseDesign design;
  kp::Standardized st;
  std::vector<int> set;
};

TEST(ExtrapolatedDescent, ReachesPlainDescentsMinimiserInFewerSweeps) {
  const kovra::StopCheck never;
  // Nearly collinear columns, with and without limits that bind.
  struct Row {
    const char* name;
    double upper;
  } rows[] = {{"no limits", kovra_path_test::kInf}, {"binding limits", 0.3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Problem pr(400, 30, 0.97, 17);
    const std::vector<kp::CoefPenalty> pen = pr.penalties(0.002, row.upper);
    kp::NaiveModel plain(&pr.st, pr.y), extrapolated(&pr.st, pr.y);
    const kp::InnerOutcome a = kp::coordinate_descent(
        plain, pen, pr.set, 1e-26, 200000, never, false);
    const kp::InnerOutcome b = kp::coordinate_descent(
        extrapolated, pen, pr.set, 1e-26, 200000, never, true);
    ASSERT_TRUE(a.converged);
    ASSERT_TRUE(b.converged);
    EXPECT_LT(b.sweeps, a.sweeps / 2);
    const double fa = pr.objective(plain, pen);
    const double fb = pr.objective(extrapolated, pen);
    EXPECT_LE(fb, fa + 1e-13 * std::fabs(fa));
    for (int j = 0; j < pr.p; ++j) {
      EXPECT_NEAR(extrapolated.beta()[j], plain.beta()[j], 1e-6);
      EXPECT_LE(std::fabs(extrapolated.beta()[j]), row.upper);
    }
  }
}

// On a sparse design whose columns are centred through the residual's
// shared shift, with uneven row weights, an extrapolation is taken by
// combining the residuals of the sweeps rather than by moving along each
// column: the residual it leaves must be the one its coefficients give
// (every kept part of it, as the gradients show), and the minimiser that
// of plain sweeps.
TEST(ExtrapolatedDescent, CombinedResidualsAreTheCoefficientsOwn) {
  const kovra::StopCheck never;
  const int n = 300, p = 25;
  Stream s(11);
  std::vector<double> x(static_cast<std::size_t>(n) * p, 0.0), y(n), w(n);
  double w_total = 0.0;
  for (int i = 0; i < n; ++i) {
    const double common = s.normal();
    for (int j = 0; j < p; ++j) {
      if (s.uniform() < 0.3) continue;
      x[static_cast<std::size_t>(j) * n + i] =
          1.0 + 0.97 * common + 0.25 * s.normal();
    }
    y[i] = 3.0 + 2.0 * common + 0.5 * s.normal();
    w[i] = 0.5 + s.uniform();
    w_total += w[i];
  }
  for (double& v : w) v /= w_total;
  const kovra_path_test::Csc csc = kovra_path_test::to_csc(x, n, p);
  const kp::SparseDesign design(csc.i.data(), csc.p.data(), csc.x.data(), n,
                                p);
  kp::Standardized st;
  st.x = &design;
  st.w = w;
  st.uniform = false;
  std::vector<double> mean(p), var(p);
  design.moments(w.data(), mean.data(), var.data());
  for (int j = 0; j < p; ++j) {
    st.cols.push_back(j);
    st.mean.push_back(mean[j]);
    st.centre.push_back(mean[j]);
    st.scale.push_back(std::sqrt(var[j]));
    st.curvature.push_back(1.0);
    ASSERT_FALSE(kp::centres_by_rows(st, j)) << "column " << j;
  }
  double y_mean = 0.0;
  for (int i = 0; i < n; ++i) y_mean += w[i] * y[i];
  for (double& v : y) v -= y_mean;
  std::vector<int> set(p);
  for (int j = 0; j < p; ++j) set[j] = j;
  std::vector<kp::CoefPenalty> pen(p);
  for (kp::CoefPenalty& c : pen) c = {0.002, 0.0, -kovra_path_test::kInf,
                                      kovra_path_test::kInf};

  kp::NaiveModel plain(&st, y), combined(&st, y);
  const kp::InnerOutcome a =
      kp::coordinate_descent(plain, pen, set, 1e-24, 200000, never, false);
  const kp::InnerOutcome b =
      kp::coordinate_descent(combined, pen, set, 1e-24, 200000, never, true);
  ASSERT_TRUE(a.converged);
  ASSERT_TRUE(b.converged);
  EXPECT_LT(b.sweeps, a.sweeps / 2) << "no extrapolation was taken";
  for (int j = 0; j < p; ++j) {
    EXPECT_NEAR(combined.beta()[j], plain.beta()[j], 1e-6) << "column " << j;
  }

  std::vector<double> kept_r(n), kept_g(p), fresh_r(n), fresh_g(p);
  combined.residual(kept_r.data());
  combined.all_gradients(kept_g.data());
  const double kept_squares = combined.residual_squares();
  combined.refresh();
  combined.residual(fresh_r.data());
  combined.all_gradients(fresh_g.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(kept_r[i], fresh_r[i], 1e-10) << "row " << i;
  }
  for (int j = 0; j < p; ++j) {
    EXPECT_NEAR(kept_g[j], fresh_g[j], 1e-10) << "column " << j;
  }
  EXPECT_NEAR(kept_squares, combined.residual_squares(), 1e-10);
}

// The extrapolation is only kept where it lowers the objective: sweep by
// sweep, the extrapolated run never ends a round above where it began.
TEST(ExtrapolatedDescent, NoRoundRaisesTheObjective) {
  const kovra::StopCheck never;
  const Problem pr(200, 40, 0.99, 5);
  const std::vector<kp::CoefPenalty> pen = pr.penalties(0.001, 1.0);
  kp::NaiveModel m(&pr.st, pr.y);
  double before = pr.objective(m, pen);
  for (int round = 0; round < 40; ++round) {
    kp::coordinate_descent(m, pen, pr.set, 0.0, 7, never, true);
    const double after = pr.objective(m, pen);
    EXPECT_LE(after, before + 1e-14 * std::fabs(before)) << "round " << round;
    before = after;
  }
}

// A model that only hands out a residual it is given, to feed a trail.
class GivenResidual : public kp::GaussianModel {
 public:
  explicit GivenResidual(const kp::Standardized* st) : GaussianModel(st) {}
  std::vector<double> r;
  double gradient(int) const override { return 0.0; }
  void move(int, double) override {}
  void all_gradients(double*) const override {}
  double residual_squares() const override { return 0.0; }
  double residual_dot_response() const override { return 0.0; }
  void gram_times(const std::vector<int>&, const double*,
                  double*) const override {}
  void set_gram(const std::vector<int>&, double*) const override {}
  void refresh() override {}
  bool gradients_kept() const override { return false; }
  bool residual(double* out) const override {
    std::copy(r.begin(), r.end(), out);
    return true;
  }
};

// Residuals that approach their limit along three geometric modes, as the
// sweeps of a settled support do: five differences determine the limit,
// so the extrapolation recovers it (up to the ridge that keeps its solve
// defined) while the last residual is still far off. Only the newest six
// residuals count (a trail that kept an older one would land elsewhere),
// and fewer than three since a clear extrapolate nothing.
TEST(ResidualTrail, RecoversTheLimitOfGeometricResiduals) {
  const int n = 40;
  kp::Standardized st;
  st.w.assign(n, 1.0 / n);
  GivenResidual model(&st);
  Stream s(3);
  std::vector<double> limit(n), v1(n), v2(n), v3(n);
  for (int i = 0; i < n; ++i) {
    limit[i] = s.normal();
    v1[i] = s.normal();
    v2[i] = s.normal();
    v3[i] = s.normal();
  }
  auto at = [&](int t) {
    std::vector<double> r(n);
    for (int i = 0; i < n; ++i) {
      r[i] = limit[i] + std::pow(0.97, t) * v1[i] +
             std::pow(-0.6, t) * v2[i] + std::pow(0.3, t) * v3[i];
    }
    return r;
  };
  auto distance = [&](const std::vector<double>& r) {
    double d = 0.0;
    for (int i = 0; i < n; ++i) d = std::max(d, std::fabs(r[i] - limit[i]));
    return d;
  };
  kp::ResidualTrail trail;
  std::vector<double> out;
  // A stray residual first, which the newest six leave out.
  model.r.assign(n, 100.0);
  trail.record(model);
  for (int t = 0; t < 2; ++t) {
    model.r = at(t);
    trail.record(model);
  }
  trail.clear();
  model.r = at(2);
  trail.record(model);
  model.r = at(3);
  trail.record(model);
  EXPECT_FALSE(trail.extrapolate(out)) << "two residuals since the clear";
  for (int t = 4; t < 10; ++t) {
    model.r = at(t);
    trail.record(model);
  }
  ASSERT_TRUE(trail.extrapolate(out));
  ASSERT_EQ(static_cast<int>(out.size()), n);
  EXPECT_GT(distance(model.r), 0.5);
  EXPECT_LT(distance(out), 1e-4);
}

}  // namespace
