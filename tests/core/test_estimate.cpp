// test_estimate.cpp: the power-iteration estimate of lambda_max(X'X) and
// the step constants derived from it.
//
// Expected eigenvalues come from matrices whose spectrum is known by
// construction (one column, diagonal, orthogonal columns).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lipschitz.h"
#include "test_support.h"

namespace {

using kovra::estimate_max_eigenvalue;
using kovra::step_constants;
using kovra_test::Identical;
using kovra_test::kNaN;

struct EstimateCase {
  std::string name;
  int n;
  int p;
  std::vector<double> X;
  double expected;
  double rel_tol;  // 0: exact
};

// Failure messages name the case (and read no padding bytes).
void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class EstimateTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateTest, MatchesTheKnownLargestEigenvalue) {
  const EstimateCase& c = GetParam();
  const double mu = estimate_max_eigenvalue(c.X.data(), c.n, c.p);
  if (c.rel_tol == 0.0) {
    EXPECT_TRUE(Identical(mu, c.expected));
  } else {
    EXPECT_NEAR(mu, c.expected, c.rel_tol * c.expected);
  }
}

// Columns of the 4 x 4 Hadamard matrix scaled by 3, 2, 1: X'X = 4 diag(9, 4, 1).
const std::vector<double> kHadamardScaled = {3, 3, 3, 3, 2, -2, 2, -2, 1, 1, -1, -1};

INSTANTIATE_TEST_SUITE_P(
    Estimate, EstimateTest,
    ::testing::Values(
        EstimateCase{"zero_matrix", 3, 2, {0, 0, 0, 0, 0, 0}, 0.0, 0.0},
        // One column: X'X is its sum of squares.
        EstimateCase{"one_column", 2, 1, {3, 4}, 25.0, 0.0},
        EstimateCase{"one_by_one", 1, 1, {2}, 4.0, 0.0},
        EstimateCase{"one_negative_column", 3, 1, {-1, 2, -2}, 9.0, 0.0},
        EstimateCase{"diagonal", 2, 2, {3, 0, 0, 1}, 9.0, 1e-13},
        EstimateCase{"orthogonal_columns", 4, 3, kHadamardScaled, 36.0, 1e-13},
        // A wide matrix: X X' = diag(9 + 16, 1), so X'X has 25 on top.
        EstimateCase{"wide", 2, 3, {3, 0, 0, 1, 4, 0}, 25.0, 1e-13},
        // u = X'X v overflows in its squares (1e401) and underflows in the
        // small case (1e-399): only a rescaled norm keeps the iteration going.
        EstimateCase{"huge_entries", 2, 2, {1e100, 0, 0, 2e100}, 4e200, 1e-12},
        EstimateCase{"tiny_entries", 2, 2, {1e-100, 0, 0, 2e-100}, 4e-200, 1e-12},
        // A NaN anywhere ends the iteration with an estimate of 0.
        EstimateCase{"nan_first", 3, 2, {kNaN, 1, 2, 3, 4, 5}, 0.0, 0.0},
        EstimateCase{"nan_middle", 3, 2, {0, 1, 2, kNaN, 4, 5}, 0.0, 0.0},
        EstimateCase{"nan_last", 3, 2, {0, 1, 2, 3, 4, kNaN}, 0.0, 0.0},
        EstimateCase{"nan_in_zero_matrix", 2, 2, {0, 0, kNaN, 0}, 0.0, 0.0},
        EstimateCase{"no_columns", 3, 0, {1, 2, 3}, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return info.param.name; });

TEST(Estimate, OneColumnIsItsSumOfSquares) {
  const kovra_test::Problem prob = kovra_test::random_problem(37, 1, 11);
  long double sum = 0.0L;
  for (double v : prob.X) sum += static_cast<long double>(v) * v;
  EXPECT_NEAR(estimate_max_eigenvalue(prob.X.data(), prob.n, 1),
              static_cast<double>(sum), 1e-13 * static_cast<double>(sum));
}

// X'X overflows: the first product is +Inf, its norm is unusable, and the
// iteration stops with that infinite quotient, which the step constants turn
// into a zero step (the solvers then stay at their starting point).
TEST(Estimate, OverflowingProductEndsWithAnInfiniteEstimate) {
  const std::vector<double> X = {1e160};
  const double mu = estimate_max_eigenvalue(X.data(), 1, 1);
  EXPECT_TRUE(std::isinf(mu) && mu > 0.0);
  const kovra::StepConstants c = step_constants(mu, 1);
  EXPECT_TRUE(std::isinf(c.lipschitz));
  EXPECT_EQ(c.step_size, 0.0);
}

// Rows orthogonal to the start vector (sin 1, sin 2): X v is exactly zero in
// the first step though X is not. The estimate must still bound
// lambda_max(X'X) from above, or the solvers' step is far too long and they
// return zeros as a converged answer.
TEST(Estimate, RowsOrthogonalToTheStartVectorStillGiveASafeBound) {
  const double a = std::sin(2.0), b = -std::sin(1.0);
  // 3 x 2, column-major: rows (a, b), 2 (a, b), -(a, b).
  const std::vector<double> X = {a, 2 * a, -a, b, 2 * b, -b};
  const double top = 6.0 * (a * a + b * b);  // X'X = 6 (a, b)'(a, b)
  const double mu = estimate_max_eigenvalue(X.data(), 3, 2);
  EXPECT_GE(mu, top * (1 - 1e-12));
  EXPECT_LE(mu, 2 * top);
}

TEST(Estimate, DependsOnXAloneToTheBit) {
  const kovra_test::Problem a = kovra_test::random_problem(20, 7, 3);
  const std::vector<double> copy = a.X;  // another address, same values
  const double first = estimate_max_eigenvalue(a.X.data(), a.n, a.p);
  const double second = estimate_max_eigenvalue(a.X.data(), a.n, a.p);
  const double third = estimate_max_eigenvalue(copy.data(), a.n, a.p);
  EXPECT_EQ(kovra_test::bits(first), kovra_test::bits(second));
  EXPECT_EQ(kovra_test::bits(first), kovra_test::bits(third));
  EXPECT_GT(first, 0.0);
}

// X = H1 D H2 with Householder reflections H1 (n x n), H2 (p x p) and D
// holding the singular values on its diagonal: a dense matrix whose X'X has
// the eigenvalues s_k^2 and nothing simpler about it.
std::vector<double> matrix_with_singular_values(int n, int p,
                                                const std::vector<double>& s,
                                                unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  auto reflection = [&](int size) {
    std::vector<double> a(size);
    double aa = 0.0;
    for (double& v : a) {
      v = normal(gen);
      aa += v * v;
    }
    std::vector<double> H(static_cast<std::size_t>(size) * size);
    for (int i = 0; i < size; ++i)
      for (int j = 0; j < size; ++j)
        H[i + j * size] = (i == j ? 1.0 : 0.0) - 2.0 * a[i] * a[j] / aa;
    return H;
  };
  const std::vector<double> H1 = reflection(n);
  const std::vector<double> H2 = reflection(p);
  std::vector<double> X(static_cast<std::size_t>(n) * p);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < p; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < s.size(); ++k) sum += H1[i + k * n] * s[k] * H2[k + j * p];
      X[i + j * n] = sum;
    }
  return X;
}

TEST(Estimate, FindsTheTopEigenvalueOfADenseMatrixWithKnownSpectrum) {
  struct Shape {
    int n, p;
  };
  for (Shape shape : {Shape{8, 5}, Shape{30, 6}, Shape{6, 6}}) {
    SCOPED_TRACE(std::to_string(shape.n) + " x " + std::to_string(shape.p));
    std::vector<double> s = {5, 3, 2, 1, 0.5, 0.1};
    s.resize(static_cast<std::size_t>(shape.p));
    const std::vector<double> X =
        matrix_with_singular_values(shape.n, shape.p, s, 17);
    EXPECT_NEAR(estimate_max_eigenvalue(X.data(), shape.n, shape.p), 25.0, 1e-12);
  }
}

struct ConstantsCase {
  std::string name;
  double mu;
  int n;
  double lipschitz;
  double step_size;
};

// Failure messages name the case (and read no padding bytes).
void PrintTo(const ConstantsCase& c, std::ostream* os) { *os << c.name; }

class StepConstantsTest : public ::testing::TestWithParam<ConstantsCase> {};

TEST_P(StepConstantsTest, LipschitzIsFlooredAndStepIsItsScaledInverse) {
  const ConstantsCase& c = GetParam();
  const kovra::StepConstants k = step_constants(c.mu, c.n);
  EXPECT_DOUBLE_EQ(k.lipschitz, c.lipschitz);
  EXPECT_DOUBLE_EQ(k.step_size, c.step_size);
}

INSTANTIATE_TEST_SUITE_P(
    Estimate, StepConstantsTest,
    ::testing::Values(
        ConstantsCase{"one_column", 25.0, 2, 12.5, 0.04},
        ConstantsCase{"one_by_one", 4.0, 1, 4.0, 0.25},
        ConstantsCase{"diagonal", 9.0, 2, 4.5, 1.0 / 9.0},
        ConstantsCase{"zero", 0.0, 3, 1e-12, 1.0 / 3e-12},
        // The floor applies to mu / n, not to mu: 1e-11 / 100 = 1e-13.
        ConstantsCase{"floored_ratio", 1e-11, 100, 1e-12, 1e10},
        ConstantsCase{"just_above_floor", 2e-12, 1, 2e-12, 5e11}),
    [](const ::testing::TestParamInfo<ConstantsCase>& info) { return info.param.name; });

}  // namespace
