// test_path_engine.cpp: the path engine (src/path) without R.
//
// A table of problems, each fitted by every storage and solver (dense with
// the Gram model, dense and sparse with the residual model, coordinate
// descent and FISTA). At every penalty the answer is checked against the
// definition of the problem (test_path_support.h), in long double:
//  - the reported objective is the objective at the returned coefficients;
//  - the reported duality gap is never below the true suboptimality, the
//    distance to a coordinate descent run far tighter;
//  - the optimality conditions hold to within what that gap allows;
//  - the fitted values of every variant are as close to the reference's as
//    their suboptimality allows (fitted values are unique, coefficients need
//    not be), the deviance ratio and the first penalty are right.
// Then: interrupts, malformed problems, sequences that cannot be generated,
// and glmnet's rules for ending a generated sequence early.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificate.h"
#include "dense_design.h"
#include "fit_path.h"
#include "gaussian_model.h"
#include "path_record.h"
#include "test_path_support.h"

namespace {

namespace kp = kovra::path;
using kovra_path_test::EngineProblem;
using kovra_path_test::PathCase;
using kovra_path_test::Reference;
using kovra_path_test::Solution;
using kovra_path_test::Stream;
using kovra_path_test::WellFormed;
using kovra_path_test::gaussian_case;
using kovra_path_test::kInf;
using kovra_path_test::solution_at;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kThresh = 1e-10;

struct Variant {
  const char* name;
  bool sparse;
  int gram;
  kp::Algorithm algorithm;
};

const Variant kVariants[] = {
    {"dense, Gram, coordinate descent", false, 1,
     kp::Algorithm::coordinate_descent},
    {"dense, residual, coordinate descent", false, 0,
     kp::Algorithm::coordinate_descent},
    {"sparse, coordinate descent", true, 0, kp::Algorithm::coordinate_descent},
    {"dense, Gram, FISTA", false, 1, kp::Algorithm::fista},
    {"dense, residual, FISTA", false, 0, kp::Algorithm::fista},
    {"sparse, FISTA", true, 0, kp::Algorithm::fista},
    // The engine's own choice: the Gram on tall designs, the working set's
    // Gram beside the residual on wide ones.
    {"dense, chosen model, coordinate descent", false, -1,
     kp::Algorithm::coordinate_descent},
    {"dense, chosen model, FISTA", false, -1, kp::Algorithm::fista},
};

// A stop check that gives up after far more questions than any fit in the
// table asks, so that a solver that never finishes fails its test (status
// interrupted) instead of hanging the suite.
long guard_asked = 0;
bool guard_gives_up(void*) { return ++guard_asked > 2000000; }

kp::PathSettings settings_for(const PathCase& c, const Variant& v) {
  kp::PathSettings s;
  guard_asked = 0;
  s.stop.requested = &guard_gives_up;
  s.lambda = c.lambda;
  s.nlambda = 12;
  s.lambda_min_ratio = c.lambda_min_ratio;
  s.thresh = kThresh;
  s.gram = v.gram;
  s.algorithm = v.algorithm;
  return s;
}

std::vector<double> seq(std::initializer_list<double> v) { return v; }

std::vector<PathCase> path_cases() {
  std::vector<PathCase> cases;
  cases.push_back(gaussian_case("tall", 60, 8, 1));

  PathCase wide = gaussian_case("wide", 20, 40, 2);
  wide.lambda_min_ratio = 1e-2;
  cases.push_back(wide);
  {
    // Wide and correlated (neighbouring columns share a factor), down to
    // where the working set holds most of the rows' worth of columns.
    PathCase c = gaussian_case("wide, correlated", 40, 120, 19);
    for (int j = c.p - 1; j > 0; --j) {
      for (int i = 0; i < c.n; ++i) c.at(i, j) += 0.8 * c.at(i, j - 1);
    }
    c.lambda_min_ratio = 0.05;
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("wide, everything at once, raw", 40, 100, 20);
    Stream s(201);
    for (int i = 0; i < c.n; ++i) {
      c.weights.push_back(i % 11 == 3 ? 0.0 : 0.5 + s.uniform());
      c.offset.push_back(0.5 * s.normal());
    }
    for (int j = 0; j < c.p; ++j) {
      const double scale = std::pow(10.0, (j % 5) - 2.0);
      for (int i = 0; i < c.n; ++i) c.at(i, j) = scale * (c.at(i, j) + 1.0);
      c.pf.push_back(j == 3 || j == 8 ? 0.0 : j % 17 == 0 ? kInf : 1.0);
      c.lower.push_back(j % 7 == 1 ? 0.0 : -kInf);
      c.upper.push_back(j % 7 == 2 ? 0.0 : kInf);
    }
    c.alpha = 0.6;
    c.standardize = false;
    c.lambda_min_ratio = 0.05;
    cases.push_back(c);
  }

  {
    // Every column is one shared factor plus a little of its own:
    // correlations about 0.99.
    PathCase c = gaussian_case("strongly correlated", 50, 8, 3);
    Stream s(33);
    std::vector<double> shared(c.n);
    for (double& v : shared) v = s.normal();
    for (int j = 0; j < c.p; ++j) {
      for (int i = 0; i < c.n; ++i) c.at(i, j) = shared[i] + 0.1 * c.at(i, j);
    }
    for (int i = 0; i < c.n; ++i) {
      c.y[i] = 3.0 * c.at(i, 0) - 2.0 * c.at(i, 1) + c.at(i, 2) + 0.3 * s.normal();
    }
    cases.push_back(c);
  }
  for (bool standardize : {true, false}) {
    PathCase c = gaussian_case(standardize ? "column scales 1e-3 to 1e3"
                                           : "column scales 1e-3 to 1e3, raw",
                               50, 7, 4);
    for (int j = 0; j < c.p; ++j) {
      const double scale = std::pow(10.0, -3.0 + j);
      for (int i = 0; i < c.n; ++i) c.at(i, j) *= scale;
    }
    c.standardize = standardize;
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("constant columns", 40, 6, 5);
    for (int i = 0; i < c.n; ++i) {
      c.at(i, 3) = 3.0;
      c.at(i, 5) = 0.0;
    }
    cases.push_back(c);
  }
  for (bool standardize : {true, false}) {
    // Columns and response far from mean zero, so the missing intercept
    // matters.
    PathCase c = gaussian_case(standardize ? "no intercept"
                                           : "no intercept, raw",
                               40, 6, 6);
    for (int j = 0; j < c.p; ++j) {
      for (int i = 0; i < c.n; ++i) c.at(i, j) += 1.0 + j;
    }
    for (double& v : c.y) v += 4.0;
    c.intercept = false;
    c.standardize = standardize;
    cases.push_back(c);
  }
  {
    // Columns 3 and 5 vary only on rows of weight 0: constant where it
    // counts (2.5, and 0 as a sparse column stores it), so never in the
    // model, however their weighted spread rounds.
    PathCase c = gaussian_case("weights, some zero", 50, 7, 7);
    Stream s(77);
    for (int i = 0; i < c.n; ++i) {
      c.weights.push_back(i % 9 == 4 ? 0.0 : 0.2 + 3.0 * s.uniform());
      c.at(i, 3) = i % 9 == 4 ? 1.0 + i : 2.5;
      c.at(i, 5) = i % 9 == 4 ? 3.0 - i : 0.0;
    }
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("offset", 40, 6, 8);
    for (int i = 0; i < c.n; ++i) c.offset.push_back(2.0 * c.at(i, 0) + 0.1 * i);
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("elastic net, alpha 0.3", 40, 8, 9);
    c.alpha = 0.3;
    cases.push_back(c);
  }
  {
    // Ridge: no coefficient is ever zero, and the sequence starts where it
    // would for alpha = 0.001.
    PathCase c = gaussian_case("ridge, alpha 0", 40, 8, 25);
    c.alpha = 0.0;
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("ridge, wide, factors and limits", 20, 40, 26);
    c.alpha = 0.0;
    for (int j = 0; j < c.p; ++j) {
      c.pf.push_back(j == 2 ? 0.0 : 1.0 + (j % 3));
      c.lower.push_back(j % 5 == 1 ? 0.0 : -kInf);
      c.upper.push_back(j % 5 == 3 ? 0.1 : kInf);
    }
    c.lambda_min_ratio = 1e-2;
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("penalty factors 0 and Inf", 50, 8, 10);
    c.pf = seq({0.0, 1.0, 2.0, kInf, 0.0, 0.5, 1.0, 3.0});
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("limits", 60, 8, 11);
    c.lower = seq({-kInf, 0.0, -0.3, -kInf, 0.0, 0.0, -0.5, -kInf});
    c.upper = seq({kInf, kInf, 0.3, 0.0, kInf, 0.0, 0.0, 0.1});
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("penalty factor 0 with a limit", 50, 6, 12);
    c.pf = seq({0.0, 1.0, 1.0, 1.0, 0.0, 1.0});
    c.upper = seq({1.0, kInf, kInf, kInf, kInf, kInf});
    cases.push_back(c);
  }
  {
    // Most entries zero, so that sparse storage differs from dense, and
    // non-zero means, so that the implicit centring matters.
    PathCase c = gaussian_case("mostly zeros", 60, 8, 13);
    Stream s(131);
    for (double& v : c.x) {
      if (s.uniform() < 0.7) v = 0.0; else v += 1.5;
    }
    for (int i = 0; i < c.n; ++i) c.at(i, 7) = i == 5 ? 2.0 : 0.0;
    cases.push_back(c);
  }
  {
    // A column whose mean (1e4) dwarfs its spread (1), beside columns that
    // are mostly zeros: centred through raw products, as sparse storage
    // centres, its spread would be rounding.
    PathCase c = gaussian_case("mean dwarfs spread", 60, 6, 21);
    Stream s(211);
    for (int i = 0; i < c.n; ++i) {
      c.at(i, 1) += 1e4;
      for (int j = 3; j < c.p; ++j) {
        if (s.uniform() < 0.6) c.at(i, j) = 0.0;
      }
    }
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("everything at once, raw", 50, 8, 14);
    Stream s(141);
    for (int i = 0; i < c.n; ++i) {
      c.weights.push_back(0.5 + s.uniform());
      c.offset.push_back(0.5 * s.normal());
    }
    c.alpha = 0.6;
    c.pf = seq({0.0, 1.0, 0.5, kInf, 2.0, 1.0, 1.0, 0.0});
    c.lower = seq({-kInf, -1.0, -kInf, -kInf, 0.0, -kInf, -0.2, -kInf});
    c.upper = seq({kInf, 0.0, 0.5, kInf, kInf, kInf, kInf, 0.5});
    c.standardize = false;
    cases.push_back(c);
  }
  cases.push_back(gaussian_case("one column", 15, 1, 15));
  {
    PathCase c = gaussian_case("duplicated column", 40, 5, 16);
    for (int i = 0; i < c.n; ++i) c.at(i, 3) = c.at(i, 0);
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("given penalties down to 0", 40, 6, 17);
    c.lambda = seq({2.0, 0.5, 0.1, 0.01, 0.0});
    cases.push_back(c);
  }
  {
    PathCase c = gaussian_case("given penalties above the largest", 30, 5, 18);
    c.lambda = seq({100.0, 50.0});
    cases.push_back(c);
  }
  return cases;
}

const std::vector<PathCase>& cases() {
  static const std::vector<PathCase> all = path_cases();
  return all;
}

const PathCase& named(const std::string& name) {
  for (const PathCase& c : cases()) {
    if (c.name == name) return c;
  }
  throw std::logic_error("no case named " + name);
}

class PathTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PathTable, EveryPenaltyIsCertifiedAndOptimal) {
  const PathCase& c = cases()[GetParam()];
  const Reference ref(c);
  const long double null = ref.null_objective();
  // What rounding alone may account for.
  const long double tiny = 1e-14L * null;
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    EngineProblem problem(c, v.sparse);
    const kp::PathResult r = kp::fit_path(problem.get(), settings_for(c, v));
    ASSERT_EQ(r.status, kp::PathStatus::ok);
    ASSERT_TRUE(WellFormed(r, c.p, kThresh));
    ASSERT_GE(r.lambda.size(), c.lambda.empty() ? 5u : c.lambda.size());
    EXPECT_NEAR(r.null_deviance, ref.null_deviance(),
                1e-12 * ref.null_deviance());
    if (c.lambda.empty()) {
      EXPECT_NEAR(r.lambda[0], ref.lambda_max(), 1e-10 * ref.lambda_max());
      EXPECT_EQ(r.df[0], r.beta_p[1] - r.beta_p[0]);
    }
    if (v.gram != -1) {
      EXPECT_EQ(r.gram_mode, v.gram == 1 && !v.sparse);
    }

    Solution best;
    for (std::size_t k = 0; k < r.lambda.size(); ++k) {
      SCOPED_TRACE("penalty " + std::to_string(k) + ", lambda " +
                   std::to_string(r.lambda[k]));
      const double lambda = r.lambda[k];
      const Solution fit = solution_at(r, static_cast<int>(k), c.p);
      best = ref.solve(lambda, k == 0 ? nullptr : &best);
      const long double f = ref.objective(fit, lambda);
      const long double f_best = ref.objective(best, lambda);
      ASSERT_TRUE(std::isfinite(static_cast<double>(f)))
          << "a held coefficient is not zero or a limit is broken";
      EXPECT_TRUE(r.converged[k]) << "gap " << r.gap[k];
      EXPECT_NEAR(r.objective[k], static_cast<double>(f),
                  static_cast<double>(1e-12L * null + 1e-12L * f));
      // The reference is the tighter one; otherwise it is what is wrong.
      ASSERT_LE(f_best, f + tiny);
      const long double claimed = r.gap[k] * r.objective[k];
      EXPECT_LE(static_cast<double>(f - f_best),
                static_cast<double>(claimed + tiny))
          << "the gap " << r.gap[k] << " understates the suboptimality";
      EXPECT_TRUE(ref.SatisfiesKkt(fit, lambda, claimed + tiny));
      EXPECT_NEAR(r.dev_ratio[k],
                  static_cast<double>(1.0L - ref.unexplained(fit)), 1e-10);
      // 1/2 |f - f*|_W^2 <= P(fit) - P*, so the fitted values are within
      // sqrt(2 (P(fit) - P*)) of the optimum's, and the reference's too.
      const long double apart =
          ref.distance(ref.fitted(fit), ref.fitted(best));
      const long double allowed =
          std::sqrt(2.0L * std::max(f - f_best, 0.0L) + 2.0L * tiny) +
          std::sqrt(2.0L * tiny);
      EXPECT_LE(static_cast<double>(apart), static_cast<double>(allowed));
    }
  }
}

TEST_P(PathTable, VariantsFitTheSamePenalties) {
  const PathCase& c = cases()[GetParam()];
  std::vector<kp::PathResult> fits;
  for (const Variant& v : kVariants) {
    EngineProblem problem(c, v.sparse);
    fits.push_back(kp::fit_path(problem.get(), settings_for(c, v)));
  }
  for (std::size_t m = 1; m < fits.size(); ++m) {
    SCOPED_TRACE(kVariants[m].name);
    ASSERT_EQ(fits[m].lambda.size(), fits[0].lambda.size());
    EXPECT_EQ(fits[m].stopped_by, fits[0].stopped_by);
    for (std::size_t k = 0; k < fits[0].lambda.size(); ++k) {
      EXPECT_NEAR(fits[m].lambda[k], fits[0].lambda[k],
                  1e-12 * fits[0].lambda[0]);
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name = cases()[info.param].name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Problems, PathTable,
                         ::testing::Range<std::size_t>(0, cases().size()),
                         case_name);

// On a wide design most columns never come near entering, and the checks
// after the first skip them (the table above shows the answers stay
// certified and optimal).
TEST(PathEngine, ChecksSkipColumnsThatCannotEnter) {
  const PathCase& c = named("wide, correlated");
  for (const Variant& v : kVariants) {
    if (v.gram == 1) continue;
    SCOPED_TRACE(v.name);
    EngineProblem problem(c, v.sparse);
    const kp::PathResult r = kp::fit_path(problem.get(), settings_for(c, v));
    ASSERT_EQ(r.status, kp::PathStatus::ok);
    EXPECT_GT(r.skipped_columns, 0);
  }
}

// A GLM's checks skip columns too, from the gradients of the residual
// W (y - mu); a column skipped that breaks its optimality condition would
// be left out of the fit and of its certificate. So at every penalty each
// zero coefficient's gradient, computed here from the returned fit in long
// double on the standardised scale, stays within its penalty, and each
// non-zero one's meets it.
TEST(PathEngine, GlmChecksSkipOnlyColumnsThatMeetTheirConditions) {
  const PathCase& c = named("wide, correlated");
  std::vector<double> y(c.n);
  for (int i = 0; i < c.n; ++i) y[i] = c.y[i] > 0.0 ? 1.0 : 0.0;
  // Column means and population spreads (equal weights).
  std::vector<long double> mean(c.p, 0.0L), spread(c.p, 0.0L);
  for (int j = 0; j < c.p; ++j) {
    for (int i = 0; i < c.n; ++i) mean[j] += c.at(i, j);
    mean[j] /= c.n;
    for (int i = 0; i < c.n; ++i) {
      spread[j] += (c.at(i, j) - mean[j]) * (c.at(i, j) - mean[j]);
    }
    spread[j] = std::sqrt(spread[j] / c.n);
  }
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    EngineProblem problem(c, sparse);
    problem.get().family = kp::Family::binomial;
    problem.get().y = y.data();
    kp::PathSettings s;
    s.nlambda = 30;
    s.lambda_min_ratio = 0.02;
    s.thresh = kThresh;
    s.gram = 0;
    const kp::PathResult r = kp::fit_path(problem.get(), s);
    ASSERT_EQ(r.status, kp::PathStatus::ok);
    ASSERT_TRUE(WellFormed(r, c.p, kThresh));
    EXPECT_GT(r.skipped_columns, 0);
    for (std::size_t k = 0; k < r.lambda.size(); ++k) {
      SCOPED_TRACE("penalty " + std::to_string(k));
      const double lambda = r.lambda[k];
      const Solution fit = solution_at(r, static_cast<int>(k), c.p);
      std::vector<long double> excess(c.n);
      for (int i = 0; i < c.n; ++i) {
        long double eta = fit.a0;
        for (int j = 0; j < c.p; ++j) eta += c.at(i, j) * fit.beta[j];
        excess[i] = y[i] - 1.0L / (1.0L + std::exp(-eta));
      }
      for (int j = 0; j < c.p; ++j) {
        long double g = 0.0L;
        for (int i = 0; i < c.n; ++i) {
          g += (c.at(i, j) - mean[j]) * excess[i];
        }
        g /= c.n * spread[j];
        const long double slack = 1e-4L * lambda;
        if (fit.beta[j] == 0.0L) {
          EXPECT_LE(static_cast<double>(std::fabs(g)), lambda + slack)
              << "column " << j << " breaks its condition";
        } else {
          const long double sign = fit.beta[j] > 0.0L ? 1.0L : -1.0L;
          EXPECT_NEAR(static_cast<double>(g), static_cast<double>(sign) * lambda,
                      static_cast<double>(slack))
              << "column " << j;
        }
      }
    }
  }
}

// Dense and sparse storage of the same matrix, solved tightly, give the same
// coefficients (the problem has a unique solution: more rows than columns).
TEST(PathEngine, DenseAndSparseStorageGiveTheSameCoefficients) {
  const PathCase& c = named("mostly zeros");
  kp::PathSettings s;
  s.thresh = 1e-14;
  s.nlambda = 20;
  EngineProblem dense(c, false), sparse(c, true);
  const kp::PathResult a = kp::fit_path(dense.get(), s);
  const kp::PathResult b = kp::fit_path(sparse.get(), s);
  ASSERT_EQ(a.lambda.size(), b.lambda.size());
  for (std::size_t k = 0; k < a.lambda.size(); ++k) {
    const Solution x = solution_at(a, static_cast<int>(k), c.p);
    const Solution y = solution_at(b, static_cast<int>(k), c.p);
    EXPECT_NEAR(static_cast<double>(x.a0), static_cast<double>(y.a0), 1e-6);
    for (int j = 0; j < c.p; ++j) {
      EXPECT_NEAR(static_cast<double>(x.beta[j]),
                  static_cast<double>(y.beta[j]), 1e-6)
          << "penalty " << k << ", column " << j;
    }
  }
}

// A design read as a window of a larger column-major store (columns ld
// apart, a row and column offset, as a sub-matrix of a memory-mapped file
// is) is fitted exactly as its compact copy, whatever the solver's model;
// the values around the window are NaN, so a read outside it would show.
TEST(PathEngine, AWindowOfALargerStoreFitsAsItsCompactCopy) {
  for (const char* name : {"weights, some zero", "wide, correlated"}) {
    const PathCase& c = named(name);
    const int ld = c.n + 3, row0 = 2, col0 = 1;
    std::vector<double> store(static_cast<std::size_t>(ld) * (c.p + 2), kNaN);
    for (int j = 0; j < c.p; ++j) {
      for (int i = 0; i < c.n; ++i) {
        store[static_cast<std::size_t>(j + col0) * ld + row0 + i] = c.at(i, j);
      }
    }
    const kp::DenseDesign window(store.data() + col0 * ld + row0, c.n, c.p,
                                 ld);
    std::vector<double> events(c.n);
    for (int i = 0; i < c.n; ++i) events[i] = c.y[i] > c.y[0] ? 1.0 : 0.0;
    for (bool binomial : {false, true}) {
      for (int gram : {0, 1}) {
        SCOPED_TRACE(std::string(name) + (binomial ? ", binomial" : "") +
                     (gram ? ", Gram" : ", residual"));
        kp::PathSettings s;
        s.nlambda = 15;
        s.gram = gram;
        EngineProblem compact(c, false), windowed(c, false);
        windowed.get().x = &window;
        for (EngineProblem* e : {&compact, &windowed}) {
          if (binomial) {
            e->get().family = kp::Family::binomial;
            e->get().y = events.data();
          }
        }
        const kp::PathResult a = kp::fit_path(compact.get(), s);
        const kp::PathResult b = kp::fit_path(windowed.get(), s);
        ASSERT_EQ(a.status, kp::PathStatus::ok);
        EXPECT_EQ(a.lambda, b.lambda);
        EXPECT_EQ(a.a0, b.a0);
        EXPECT_EQ(a.beta_i, b.beta_i);
        EXPECT_EQ(a.beta_x, b.beta_x);
        EXPECT_EQ(a.gap, b.gap);
      }
    }
  }
}

// A GLM family's null model: with a constant offset c (a log exposure for
// counts), the intercept at the first penalty of a generated sequence
// (every coefficient zero) is the link of the mean of y, less c, whatever c
// is; a response outside the family's range is refused.
TEST(PathEngine, GlmNullModelsAbsorbAConstantOffset) {
  const std::vector<double> x = {2.0, 0.0, 1.0, 0.0, -3.25, 2.0, 0.0, -1.0};
  struct Case {
    const char* name;
    kp::Family family;
    std::vector<double> y;
    double intercept;  // at c = 0
    std::vector<double> refused;
  };
  const std::vector<Case> cases = {
      {"binomial", kp::Family::binomial, {1.0, 0.0, 0.0, 0.0},
       std::log(0.25 / 0.75), {1.0, 0.5, 0.0, 0.0}},
      {"poisson", kp::Family::poisson, {3.0, 0.0, 1.0, 4.0}, std::log(2.0),
       {3.0, -1.0, 1.0, 4.0}},
  };
  for (const Case& f : cases) {
    for (double c : {0.0, -5.0, -14.0, 14.0}) {
      SCOPED_TRACE(std::string(f.name) + ", offset " + std::to_string(c));
      const std::vector<double> offset(4, c);
      const kp::DenseDesign design(x.data(), 4, 2);
      kp::PathProblem problem;
      problem.x = &design;
      problem.y = f.y.data();
      problem.offset = offset.data();
      problem.family = f.family;
      problem.penalty_factor.assign(2, 1.0);
      problem.lower.assign(2, -kInf);
      problem.upper.assign(2, kInf);
      kp::PathSettings s;
      s.nlambda = 6;
      const kp::PathResult r = kp::fit_path(problem, s);
      ASSERT_TRUE(WellFormed(r, 2, s.thresh));
      ASSERT_GE(r.lambda.size(), 1u);
      EXPECT_EQ(r.df[0], 0);
      EXPECT_NEAR(r.a0[0], f.intercept - c, 1e-6);
      for (std::size_t k = 0; k < r.lambda.size(); ++k) {
        EXPECT_TRUE(std::isfinite(r.a0[k])) << "penalty " << k;
        EXPECT_TRUE(std::isfinite(r.objective[k])) << "penalty " << k;
        EXPECT_GE(r.objective[k], 0.0) << "penalty " << k;
      }
      problem.y = f.refused.data();
      EXPECT_THROW(kp::fit_path(problem, s), std::invalid_argument);
    }
  }
}

// ---- Interrupts -------------------------------------------------------------

// Answers true from its `stop_at`-th question on (never when 0).
struct Counter {
  long asked = 0;
  long stop_at = 0;
  kovra::StopCheck check() {
    kovra::StopCheck c;
    c.requested = [](void* self) {
      Counter* counter = static_cast<Counter*>(self);
      ++counter->asked;
      return counter->stop_at > 0 && counter->asked >= counter->stop_at;
    };
    c.context = this;
    return c;
  }
};

::testing::AssertionResult SamePenalties(const kp::PathResult& part,
                                         const kp::PathResult& whole) {
  const std::size_t k = part.lambda.size();
  if (k > whole.lambda.size()) {
    return ::testing::AssertionFailure() << "more penalties than the whole";
  }
  for (std::size_t m = 0; m < k; ++m) {
    if (part.lambda[m] != whole.lambda[m] || part.a0[m] != whole.a0[m] ||
        part.beta_p[m + 1] != whole.beta_p[m + 1]) {
      return ::testing::AssertionFailure() << "penalty " << m << " differs";
    }
  }
  for (int e = 0; e < part.beta_p[k]; ++e) {
    if (part.beta_i[e] != whole.beta_i[e] || part.beta_x[e] != whole.beta_x[e]) {
      return ::testing::AssertionFailure() << "coefficient " << e << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(PathEngine, AnInterruptEndsThePathAtOnceAndTheNextFitWorks) {
  struct Row {
    const char* name;
    const char* problem;
    kp::Algorithm algorithm;
  } rows[] = {
      {"coordinate descent", "strongly correlated",
       kp::Algorithm::coordinate_descent},
      {"FISTA", "strongly correlated", kp::Algorithm::fista},
      {"unpenalised columns fitted first", "penalty factors 0 and Inf",
       kp::Algorithm::coordinate_descent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PathCase& c = named(row.problem);
    EngineProblem problem(c, false);
    kp::PathSettings s;
    s.algorithm = row.algorithm;
    s.nlambda = 30;
    Counter never;
    s.stop = never.check();
    const kp::PathResult whole = kp::fit_path(problem.get(), s);
    ASSERT_EQ(whole.status, kp::PathStatus::ok);
    ASSERT_GT(never.asked, 10) << "the engine hardly asks";
    for (long stop_at : {1L, 2L, never.asked / 3, never.asked / 2,
                         never.asked - 1}) {
      SCOPED_TRACE("stop at question " + std::to_string(stop_at));
      Counter counter;
      counter.stop_at = stop_at;
      s.stop = counter.check();
      const kp::PathResult part = kp::fit_path(problem.get(), s);
      EXPECT_EQ(part.status, kp::PathStatus::interrupted);
      EXPECT_LE(counter.asked - stop_at, 1) << "asked on after a yes";
      EXPECT_TRUE(WellFormed(part, c.p, s.thresh));
      EXPECT_LT(part.lambda.size(), whole.lambda.size());
      EXPECT_TRUE(SamePenalties(part, whole));
    }
    s.stop = kovra::StopCheck();
    const kp::PathResult again = kp::fit_path(problem.get(), s);
    EXPECT_EQ(again.status, kp::PathStatus::ok);
    ASSERT_EQ(again.lambda.size(), whole.lambda.size());
    EXPECT_TRUE(SamePenalties(again, whole));
  }
}

// Penalties above the first one leave every coefficient at zero and the
// working set empty; each solver must still finish them. A stop check that
// gives up after many questions turns a solver that never would into a
// failure instead of a hang.
TEST(PathEngine, PenaltiesAboveTheFirstFinishWithEitherSolver) {
  const PathCase& c = named("given penalties above the largest");
  for (kp::Algorithm algorithm :
       {kp::Algorithm::coordinate_descent, kp::Algorithm::fista}) {
    SCOPED_TRACE(algorithm == kp::Algorithm::fista ? "FISTA"
                                                   : "coordinate descent");
    for (bool sparse : {false, true}) {
      EngineProblem problem(c, sparse);
      kp::PathSettings s;
      s.lambda = c.lambda;
      s.algorithm = algorithm;
      Counter guard;
      guard.stop_at = 100000;
      s.stop = guard.check();
      const kp::PathResult r = kp::fit_path(problem.get(), s);
      EXPECT_EQ(r.status, kp::PathStatus::ok)
          << "still running after " << guard.asked << " questions";
      EXPECT_EQ(r.lambda.size(), c.lambda.size());
      EXPECT_EQ(r.beta_x.size(), 0u);
    }
  }
}

// ---- Refused problems ----------------------------------------------------

// A solution that is not a number bounds nothing, yet NaN compares false
// both ways: a relative gap taken from a NaN objective must not read as
// closed, and a recorded NaN solution is never marked certified, whatever
// its loop concluded.
TEST(Certificate, ANanSolutionIsNeverCertified) {
  const int n = 4;
  const std::vector<double> x = {1.0, 2.0, 4.0, 7.0, 0.5, -1.0, 2.0, 0.0};
  const std::vector<double> y = {1.0, -0.5, 0.25, -0.75};  // sums to 0
  const kp::DenseDesign design(x.data(), n, 2);
  kp::Standardized st;
  st.x = &design;
  st.cols = {0, 1};
  st.w.assign(n, 1.0 / n);
  for (int j = 0; j < 2; ++j) {
    double mean = 0.0, var = 0.0;
    for (int i = 0; i < n; ++i) mean += x[j * n + i] / n;
    for (int i = 0; i < n; ++i) {
      var += (x[j * n + i] - mean) * (x[j * n + i] - mean) / n;
    }
    st.mean.push_back(mean);
    st.centre.push_back(mean);
    st.scale.push_back(std::sqrt(var));
    st.curvature.push_back(1.0);
  }
  std::vector<kp::CoefPenalty> penalty(2, kp::CoefPenalty{0.1, 0.0, -kInf,
                                                          kInf});
  kp::NaiveModel model(&st, y);
  std::vector<double> g(2);
  model.all_gradients(g.data());
  const kp::GapReport clean =
      kp::gaussian_gap(model, penalty, g, kp::UnpenalisedColumns());
  EXPECT_TRUE(std::isfinite(clean.relative));
  model.move(0, kNaN);
  model.all_gradients(g.data());
  const kp::GapReport broken =
      kp::gaussian_gap(model, penalty, g, kp::UnpenalisedColumns());
  EXPECT_FALSE(broken.relative <= 1e-7) << "relative gap " << broken.relative;

  struct Recorded {
    const char* name;
    std::vector<double> b;
    double objective;
    bool certified;
  };
  const std::vector<Recorded> table = {
      {"finite", {0.5, 0.0}, 1.25, true},
      {"NaN objective", {0.5, 0.0}, kNaN, false},
      {"NaN coefficient", {kNaN, 0.25}, 1.25, false},
      {"infinite coefficient", {0.5, kInf}, 1.25, false},
  };
  for (const Recorded& c : table) {
    SCOPED_TRACE(c.name);
    kp::PathResult r;
    kp::PathRecorder recorder(&r, 2);
    const kp::PenaltyFit fit{1.0, 0.5, 1e-9, c.objective, 3, true};
    ASSERT_TRUE(recorder.add(st, c.b, 0.0, fit, INT_MAX));
    EXPECT_EQ(r.converged[0], c.certified ? 1 : 0);
    EXPECT_EQ(r.gap[0], c.certified ? 1e-9 : kInf);
  }
}

// The dual point is the gradient scaled by the largest c with a finite
// conjugate; a c rounded up made the conjugate, the dual and the gap
// infinite (a Cox path ended with gap Inf at its last penalty).
TEST(Certificate, TheFiniteScaleKeepsTheConjugateFinite) {
  unsigned state = 12345u;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  int rounded_up = 0;
  for (int t = 0; t < 20000; ++t) {
    const double a = 1e-3 + next();
    const double s = (next() < 0.5 ? -1.0 : 1.0) * a * (1.0 + 10.0 * next());
    const kp::CoefPenalty h{a, 0.0, -kInf, kInf};
    const double c = h.finite_scale(s);
    if ((a / std::fabs(s)) * std::fabs(s) > a) ++rounded_up;
    ASSERT_TRUE(std::isfinite(h.conjugate(c * s)))
        << "a = " << a << ", s = " << s << ", c = " << c;
    EXPECT_LE(c, 1.0);
    EXPECT_GE(c, (a / std::fabs(s)) * (1.0 - 1e-15));
  }
  // The table holds pairs that rounding pushed over.
  EXPECT_GT(rounded_up, 0);
}

TEST(PathEngine, MalformedProblemsAreRefused) {
  const PathCase base = gaussian_case("base", 10, 3, 21);
  const kp::DenseDesign no_rows(base.x.data(), 0, 3);
  const kp::DenseDesign no_columns(base.x.data(), 10, 0);
  typedef std::function<void(PathCase&)> CaseChange;
  typedef std::function<void(kp::PathProblem&, kp::PathSettings&)> Change;
  struct Row {
    const char* name;
    CaseChange weights;  // applied before the problem points at the case
    Change change;
  };
  auto weight = [](double v) {
    return CaseChange([v](PathCase& c) { c.weights[2] = v; });
  };
  const Row rows[] = {
      {"no design", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.x = nullptr; }},
      {"no response", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.y = nullptr; }},
      {"no rows", nullptr, [&](kp::PathProblem& p, kp::PathSettings&) { p.x = &no_rows; }},
      {"no columns", nullptr, [&](kp::PathProblem& p, kp::PathSettings&) {
         p.x = &no_columns;
         p.penalty_factor.clear();
         p.lower.clear();
         p.upper.clear();
       }},
      {"penalty factors too short", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.penalty_factor.pop_back(); }},
      {"lower limits too long", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.lower.push_back(-1.0); }},
      {"upper limits too short", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.upper.clear(); }},
      {"alpha negative", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.alpha = -0.1; }},
      {"alpha above 1", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.alpha = 1.5; }},
      {"alpha NaN", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.alpha = kNaN; }},
      {"a negative weight", weight(-1.0), nullptr},
      {"a NaN weight", weight(kNaN), nullptr},
      {"an infinite weight", weight(kInf), nullptr},
      {"weights all zero", [](PathCase& c) { c.weights.assign(c.n, 0.0); }, nullptr},
      {"thresh 0", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.thresh = 0.0; }},
      {"thresh 1", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.thresh = 1.0; }},
      {"thresh NaN", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.thresh = kNaN; }},
      {"lambda increasing", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.lambda = seq({0.1, 0.2}); }},
      {"lambda repeated", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.lambda = seq({0.2, 0.2}); }},
      {"lambda negative", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.lambda = seq({0.2, -0.1}); }},
      {"lambda NaN", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.lambda = seq({kNaN}); }},
      {"nlambda 0", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.nlambda = 0; }},
      {"lambda_min_ratio 0", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.lambda_min_ratio = 0.0; }},
      {"lambda_min_ratio 1", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.lambda_min_ratio = 1.0; }},
      {"lambda_min_ratio NaN", nullptr, [](kp::PathProblem&, kp::PathSettings& s) { s.lambda_min_ratio = kNaN; }},
      {"a positive lower limit", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.lower[1] = 0.5; }},
      {"a negative upper limit", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.upper[1] = -0.5; }},
      {"a NaN limit", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.lower[0] = kNaN; }},
      {"a negative penalty factor", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.penalty_factor[1] = -1.0; }},
      {"a NaN penalty factor", nullptr, [](kp::PathProblem& p, kp::PathSettings&) { p.penalty_factor[1] = kNaN; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PathCase c = base;
    c.weights.assign(c.n, 1.0);
    if (row.weights) row.weights(c);
    EngineProblem problem(c, false);
    kp::PathSettings s;
    if (row.change) row.change(problem.get(), s);
    EXPECT_THROW(kp::fit_path(problem.get(), s), std::invalid_argument);
  }
}

// A generated sequence starts where the first coefficient enters; when none
// ever can, there is no sequence. Given penalties still fit (all zero).
TEST(PathEngine, NoSequenceForAResponseNoColumnExplains) {
  struct Row {
    const char* name;
    std::function<void(PathCase&)> make;
  } rows[] = {
      {"constant response", [](PathCase& c) { c.y.assign(c.n, 2.5); }},
      {"constant response whose mean rounds", [](PathCase& c) {
         c = gaussian_case("40 rows", 40, 4, 24);
         c.y.assign(c.n, 1.0);
       }},
      {"constant response, weighted", [](PathCase& c) {
         c.y.assign(c.n, 0.1);
         for (int i = 0; i < c.n; ++i) c.weights.push_back(1.0 + i % 3);
       }},
      {"zero response without intercept", [](PathCase& c) {
         c.y.assign(c.n, 0.0);
         c.intercept = false;
       }},
      {"offset equal to the response", [](PathCase& c) { c.offset = c.y; }},
      {"every column left out", [](PathCase& c) { c.pf.assign(c.p, kInf); }},
      {"every column held at 0", [](PathCase& c) {
         c.lower.assign(c.p, 0.0);
         c.upper.assign(c.p, 0.0);
       }},
      {"every column constant", [](PathCase& c) {
         for (int j = 0; j < c.p; ++j) {
           for (int i = 0; i < c.n; ++i) c.at(i, j) = j;
         }
       }},
      {"one row", [](PathCase& c) {
         c = gaussian_case("one row", 1, 4, 23);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PathCase c = gaussian_case("base", 12, 4, 22);
    row.make(c);
    for (bool sparse : {false, true}) {
      EngineProblem problem(c, sparse);
      kp::PathSettings s;
      EXPECT_THROW(kp::fit_path(problem.get(), s), std::domain_error);
      s.lambda = seq({1.0, 0.5, 0.0});
      const kp::PathResult r = kp::fit_path(problem.get(), s);
      EXPECT_EQ(r.status, kp::PathStatus::ok);
      EXPECT_TRUE(WellFormed(r, c.p, s.thresh));
      ASSERT_EQ(r.lambda.size(), 3u);
      // Exactly zero under a penalty; without one, least squares on what
      // rounding left of the response may give rounding-sized values.
      EXPECT_EQ(r.beta_p[2], 0);
      for (int e = r.beta_p[2]; e < r.beta_p[3]; ++e) {
        EXPECT_LE(std::fabs(r.beta_x[e]), 1e-12) << "column " << r.beta_i[e];
      }
    }
  }
}

// ---- Early ending of a generated sequence ----------------------------------

// Where glmnet ends a generated sequence, given the deviance ratios and
// non-zero counts of the whole sequence: after the first penalty, from the
// fifth on, with more than dfmax non-zeros, a deviance ratio that grew by
// less than 1e-5 of itself, or one above 0.999; before the first penalty
// that brings the count of variables ever non-zero above pmax.
struct Expected {
  std::size_t length;
  std::string reason;
};

Expected glmnet_end(const kp::PathResult& whole, int dfmax, int pmax) {
  const std::size_t total = whole.lambda.size();
  std::vector<bool> ever(1000, false);
  int ever_count = 0;
  double previous = 0.0;
  for (std::size_t k = 0; k < total; ++k) {
    for (int e = whole.beta_p[k]; e < whole.beta_p[k + 1]; ++e) {
      if (!ever[whole.beta_i[e]]) {
        ever[whole.beta_i[e]] = true;
        ++ever_count;
      }
    }
    if (ever_count > pmax) return {k, "pmax"};
    const double ratio = whole.dev_ratio[k];
    if (k + 1 >= std::min<std::size_t>(5, total)) {
      if (whole.df[k] > dfmax) return {k + 1, "dfmax"};
      if (ratio - previous < 1e-5 * ratio) return {k + 1, "deviance"};
      if (ratio > 0.999) return {k + 1, "deviance"};
    }
    previous = ratio;
  }
  return {total, ""};
}

TEST(PathEngine, GeneratedSequencesEndEarlyAsGlmnetsDo) {
  struct Row {
    const char* name;
    PathCase c;
    int nlambda;
    double ratio;
    int dfmax;
    int pmax;
    const char* reason;
  };
  PathCase exact = gaussian_case("almost exact", 40, 5, 31);
  {
    Stream s(311);
    for (int i = 0; i < exact.n; ++i) {
      exact.y[i] = 2.0 * exact.at(i, 0) - exact.at(i, 1) + 1e-3 * s.normal();
    }
  }
  PathCase plateau = gaussian_case("plateau", 200, 3, 32);
  {
    Stream s(321);
    for (int i = 0; i < plateau.n; ++i) {
      plateau.y[i] = 0.5 * plateau.at(i, 0) + 3.0 * s.normal();
    }
  }
  PathCase wide = gaussian_case("wide", 30, 60, 33);
  {
    Stream s(331);
    for (int i = 0; i < wide.n; ++i) {
      wide.y[i] = 0.0;
      for (int j = 0; j < 20; ++j) wide.y[i] += (j % 2 ? 0.4 : -0.3) * wide.at(i, j);
      wide.y[i] += 0.5 * s.normal();
    }
  }
  const int none = INT_MAX;
  const Row rows[] = {
      {"deviance ratio above 0.999", exact, 60, 1e-4, none, none, "deviance"},
      {"deviance ratio stops growing", plateau, 100, 1e-4, none, none,
       "deviance"},
      {"dfmax", wide, 50, 1e-2, 5, none, "dfmax"},
      {"dfmax 0: the minimum of five penalties", wide, 50, 1e-2, 0, none,
       "dfmax"},
      {"pmax", wide, 50, 1e-2, none, 8, "pmax"},
      {"pmax 1: the first variable alone", wide, 50, 1e-2, none, 1, "pmax"},
      {"pmax 0: the first penalty alone", wide, 50, 1e-2, none, 0, "pmax"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EngineProblem problem(row.c, false);
    kp::PathSettings s;
    s.nlambda = row.nlambda;
    s.lambda_min_ratio = row.ratio;
    s.dfmax = row.dfmax;
    s.pmax = row.pmax;
    const kp::PathResult early = kp::fit_path(problem.get(), s);
    ASSERT_TRUE(WellFormed(early, row.c.p, s.thresh));
    // The whole sequence, given: log-spaced from the first penalty down to
    // ratio times it, as glmnet's.
    kp::PathSettings given;
    for (int k = 0; k < row.nlambda; ++k) {
      given.lambda.push_back(early.lambda[0] *
                             std::pow(row.ratio, k / (row.nlambda - 1.0)));
    }
    const kp::PathResult whole = kp::fit_path(problem.get(), given);
    ASSERT_EQ(whole.lambda.size(), given.lambda.size())
        << "a given sequence is never cut short";
    EXPECT_EQ(whole.stopped_by, "");
    for (std::size_t k = 0; k < early.lambda.size(); ++k) {
      EXPECT_NEAR(early.lambda[k], given.lambda[k], 1e-12 * given.lambda[0]);
    }
    const Expected want = glmnet_end(whole, row.dfmax, row.pmax);
    EXPECT_EQ(want.reason, row.reason) << "the row does not test its rule";
    EXPECT_EQ(early.lambda.size(), want.length);
    EXPECT_EQ(early.stopped_by, want.reason);
    if (row.pmax != none) {
      // pmax bounds a given sequence too, as glmnet's.
      kp::PathSettings bounded = given;
      bounded.pmax = row.pmax;
      const kp::PathResult cut = kp::fit_path(problem.get(), bounded);
      EXPECT_EQ(cut.lambda.size(), want.length);
      EXPECT_EQ(cut.stopped_by, "pmax");
      EXPECT_TRUE(WellFormed(cut, row.c.p, s.thresh));
    }
  }
}

}  // namespace
