// test_support.h: helpers shared by the core's tests.
//
// The reference quantities here (objective, gradient, KKT conditions) are
// written from the definition of the lasso in long double, independently of
// the solver's Armadillo/BLAS code path.
#ifndef KOVRA_TEST_SUPPORT_H
#define KOVRA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kovra_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v);

// Same value and the same sign of zero; any NaN matches any NaN.
::testing::AssertionResult Identical(double actual, double expected);
// Element-wise Identical, with the same length.
::testing::AssertionResult IdenticalVectors(const std::vector<double>& actual,
                                            const std::vector<double>& expected);
// Bit-for-bit equality (NaN payloads included).
::testing::AssertionResult SameBits(const std::vector<double>& actual,
                                    const std::vector<double>& expected);

// A regression problem: X (n x p, column-major) with standard normal entries,
// y = X b + noise, b having a few non-zero entries. Fixed by the seed.
struct Problem {
  int n;
  int p;
  std::vector<double> X;
  std::vector<double> y;
};
Problem random_problem(int n, int p, unsigned seed);

// max_j |x_j' y| / n: the smallest lambda for which beta = 0 is optimal.
double lambda_max(const Problem& prob);

// F(beta) = ||y - X beta||^2 / (2n) + lambda ||beta||_1.
double lasso_objective(const Problem& prob, const double* beta, double lambda);

// The lasso's optimality conditions at beta, with c_j = x_j'(y - X beta)/n:
// c_j = lambda sign(beta_j) where beta_j != 0, |c_j| <= lambda where
// beta_j == 0, each up to `slack`. Reports the worst coordinate on failure.
::testing::AssertionResult SatisfiesKkt(const Problem& prob,
                                        const std::vector<double>& beta,
                                        double lambda, double slack);

// Outputs of one fit, pre-filled with NaN (and impossible flags) so that an
// output the solver forgets to write shows up.
struct FitOutput {
  explicit FitOutput(int length, double fill = kNaN)
      : beta(static_cast<std::size_t>(length), fill) {}
  std::vector<double> beta;
  int iterations = -7;
  double objective = kNaN;
  int converged = -9;
};

// kovra_lasso_fista on a problem, into `out`.
int fit_one_shot(const Problem& prob, double lambda, int max_iter, double tol,
                 FitOutput& out);

}  // namespace kovra_test

#endif  // KOVRA_TEST_SUPPORT_H
