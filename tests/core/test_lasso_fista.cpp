// test_lasso_fista.cpp: the one-shot FISTA solver kovra_lasso_fista.
//
// Results are checked against hand-worked iterates, the lasso's optimality
// conditions and the objective recomputed from its definition.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kovra_core.h"
#include "test_support.h"

namespace {

using kovra_test::FitOutput;
using kovra_test::Identical;
using kovra_test::IdenticalVectors;
using kovra_test::kInf;
using kovra_test::kNaN;
using kovra_test::Problem;

// n = p = 2, X = diag(3, 1), y = (3, 1): lambda_max(X'X) = 9, L = 4.5,
// step = 1/9. The gradient step from 0 lands on (1, 1/9).
Problem diagonal_problem() { return Problem{2, 2, {3, 0, 0, 1}, {3, 1}}; }

// ---- Rejected arguments ---------------------------------------------------

struct RejectedCase {
  std::string name;
  // The three flags make the test pass nullptr for that buffer; the buffer itself still exists.
  bool null_X;
  bool null_y;
  bool null_beta;
  int n;
  int p;
  double lambda;
  int max_iter;
  double tol;
};

// The baseline row: sizes that match diagonal_problem() and scalars the solver accepts. The with_*
// helpers change it, so a refusal can be put down to the changed argument.
// TheRejectedTableStartsFromValidArguments checks that the baseline itself is accepted.
RejectedCase valid(const std::string& name) {
  return RejectedCase{name, false, false, false, 2, 2, 0.5, 1000, 1e-8};
}
RejectedCase with_null(const std::string& name, bool X, bool y, bool beta) {
  RejectedCase c = valid(name);
  c.null_X = X;
  c.null_y = y;
  c.null_beta = beta;
  return c;
}
RejectedCase with_sizes(const std::string& name, int n, int p) {
  RejectedCase c = valid(name);
  c.n = n;
  c.p = p;
  return c;
}
// Sets all three scalars at once, so a row that tests one of them must repeat the baseline values
// 0.5, 1000 and 1e-8 for the other two.
RejectedCase with_scalars(const std::string& name, double lambda, int max_iter,
                          double tol) {
  RejectedCase c = valid(name);
  c.lambda = lambda;
  c.max_iter = max_iter;
  c.tol = tol;
  return c;
}

// Failure messages name the case (and read no padding bytes).
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class RejectedTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedTest, ReturnsOneAndWritesNothing) {
  const RejectedCase& c = GetParam();
  const Problem prob = diagonal_problem();
  // Sentinels that no run could produce, compared bit for bit afterwards.
  FitOutput out(2, 42.5);
  out.iterations = -7;
  out.objective = -3.25;
  out.converged = -9;
  // Called directly, because the rows need null pointers and sizes that disagree with the arrays.
  const int status = kovra_lasso_fista(
      c.null_X ? nullptr : prob.X.data(), c.null_y ? nullptr : prob.y.data(),
      c.n, c.p, c.lambda, c.max_iter, c.tol,
      c.null_beta ? nullptr : out.beta.data(), &out.iterations, &out.objective,
      &out.converged);
  EXPECT_EQ(status, 1);
  // In the null_beta row this vector is not handed to the solver, so there the other three outputs
  // carry the check.
  EXPECT_TRUE(kovra_test::SameBits(out.beta, {42.5, 42.5}));
  EXPECT_EQ(out.iterations, -7);
  EXPECT_EQ(kovra_test::bits(out.objective), kovra_test::bits(-3.25));
  EXPECT_EQ(out.converged, -9);
}

// Each row breaks one argument. The value -1e-300 shows that the sign test on lambda has no slack,
// and -0.0 that a tolerance equal to zero is refused whatever its sign. A NaN tolerance compares
// false with everything, so a plain tol <= 0 test would let it through. NaN and +Inf penalties are
// absent because they are accepted; ZeroSolutionTest covers them.
INSTANTIATE_TEST_SUITE_P(
    LassoFista, RejectedTest,
    ::testing::Values(
        with_null("null_X", true, false, false),
        with_null("null_y", false, true, false),
        with_null("null_beta", false, false, true),
        with_sizes("n_zero", 0, 2), with_sizes("n_negative", -1, 2),
        with_sizes("p_zero", 2, 0), with_sizes("p_negative", 2, -3),
        with_scalars("lambda_minus_one", -1.0, 1000, 1e-8),
        with_scalars("lambda_tiny_negative", -1e-300, 1000, 1e-8),
        with_scalars("lambda_minus_inf", -kInf, 1000, 1e-8),
        with_scalars("max_iter_zero", 0.5, 0, 1e-8),
        with_scalars("max_iter_negative", 0.5, -5, 1e-8),
        with_scalars("tol_zero", 0.5, 1000, 0.0),
        with_scalars("tol_negative_zero", 0.5, 1000, -0.0),
        with_scalars("tol_negative", 0.5, 1000, -1e-8),
        with_scalars("tol_nan", 0.5, 1000, kNaN),
        with_scalars("tol_minus_inf", 0.5, 1000, -kInf)),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return info.param.name; });

TEST(LassoFista, TheRejectedTableStartsFromValidArguments) {
  const RejectedCase c = valid("valid");
  const Problem prob = diagonal_problem();
  FitOutput out(2);
  EXPECT_EQ(kovra_lasso_fista(prob.X.data(), prob.y.data(), c.n, c.p, c.lambda,
                              c.max_iter, c.tol, out.beta.data(), &out.iterations,
                              &out.objective, &out.converged),
            0);
  // -0.0 is not below zero, so it is an accepted penalty.
  EXPECT_EQ(kovra_test::fit_one_shot(prob, -0.0, 1000, 1e-8, out), 0);
}

// ---- Worked examples ------------------------------------------------------

TEST(LassoFista, DiagonalExampleConvergesInTwoIterations) {
  // theta = 1/9: iteration 1 gives (8/9, 0), iteration 2 repeats it.
  // F = ((1/3)^2 + 1^2) / 4 + 0.5 * 8/9 = 13/18.
  FitOutput out(2);
  ASSERT_EQ(kovra_test::fit_one_shot(diagonal_problem(), 0.5, 1000, 1e-8, out), 0);
  EXPECT_NEAR(out.beta[0], 8.0 / 9.0, 1e-14);
  // The gradient step gives 1/9 and the threshold is 0.5 * 2 / 9 = 1/9, so this coordinate sits
  // right on the edge and must come out as exactly zero, not as a rounding-sized remainder.
  EXPECT_TRUE(Identical(out.beta[1], 0.0));
  // Iteration 1 moves by 8/9, far above the tolerance, so it takes a second iteration with no
  // movement to establish convergence.
  EXPECT_EQ(out.iterations, 2);
  EXPECT_EQ(out.converged, 1);
  EXPECT_NEAR(out.objective, 13.0 / 18.0, 1e-14);
}

TEST(LassoFista, DiagonalExampleWithoutPenaltyApproachesLeastSquares) {
  FitOutput out(2);
  // The momentum makes the iterates swing around (1, 1), so a tiny step
  // between two of them still leaves some distance to the limit.
  ASSERT_EQ(kovra_test::fit_one_shot(diagonal_problem(), 0.0, 100000, 1e-12, out), 0);
  EXPECT_EQ(out.converged, 1);
  EXPECT_NEAR(out.beta[0], 1.0, 1e-7);
  EXPECT_NEAR(out.beta[1], 1.0, 1e-7);
  // Only the second coordinate still has an error e, which adds e^2 / 4 to the objective: the 1e-7
  // allowed above gives 2.5e-15, inside this bound.
  EXPECT_LT(out.objective, 1e-14);
  EXPECT_GE(out.objective, 0.0);
}

// FISTA's momentum from Beck and Teboulle: t_1 = 1,
// t_{k+1} = (1 + sqrt(1 + 4 t_k^2)) / 2, z_k = b_k + (t_k - 1)/t_{k+1} (b_k - b_{k-1}).
// On diag(3, 1) with lambda = 0 the first coordinate sits at 1 from the first
// step; the second follows b_k = (1 + 8 z_{k-1}) / 9 from z_0 = 0.
struct IterateCase {
  int max_iter;
  // Expected second coefficient after exactly max_iter iterations.
  double beta2;
};

// Works the recurrence by hand for three iterations. With t2 = 1.618 and t3 = 2.194 the momentum
// factor is 0.282, so z2 = 0.2099 + 0.282 * 0.0988 = 0.2377 and b3 = 0.3224. Without momentum b3
// would be 0.2977, so the third row is the one that tells FISTA from plain proximal gradient
// steps.
std::vector<IterateCase> diagonal_iterates() {
  const double t2 = (1.0 + std::sqrt(5.0)) / 2.0;
  const double t3 = (1.0 + std::sqrt(1.0 + 4.0 * t2 * t2)) / 2.0;
  const double b1 = 1.0 / 9.0;
  const double b2 = 17.0 / 81.0;  // z_1 = b_1: no momentum yet
  const double z2 = b2 + (t2 - 1.0) / t3 * (b2 - b1);
  const double b3 = (1.0 + 8.0 * z2) / 9.0;
  return {{1, b1}, {2, b2}, {3, b3}};
}

// Running out of iterations is not an error: the status stays 0 and only converged reports it. The
// coefficients must be b_k, not the extrapolated z_k; at max_iter = 2 these are 0.2099 and 0.2377,
// so a mix-up would show.
TEST(LassoFista, IterationLimitReturnsTheLastProximalIterateAndItsObjective) {
  for (const IterateCase& c : diagonal_iterates()) {
    SCOPED_TRACE("max_iter = " + std::to_string(c.max_iter));
    FitOutput out(2);
    ASSERT_EQ(kovra_test::fit_one_shot(diagonal_problem(), 0.0, c.max_iter, 1e-8, out), 0);
    EXPECT_EQ(out.iterations, c.max_iter);
    EXPECT_EQ(out.converged, 0);
    EXPECT_NEAR(out.beta[0], 1.0, 1e-14);
    EXPECT_NEAR(out.beta[1], c.beta2, 1e-14);
    // Only the second residual, 1 - beta2, is non-zero.
    EXPECT_NEAR(out.objective, (1 - c.beta2) * (1 - c.beta2) / 4, 1e-14);
  }
}

TEST(LassoFista, OneIterationOnOneColumnIsTheLeastSquaresSolution) {
  // X = (1, 2)', y = (1, 1): L = 2.5, step = 0.2, b = 0.2 * 3 = 0.6;
  // residual (0.4, -0.2), F = 0.2 / 4 = 0.05. The first ratio is 0.6.
  const Problem prob{2, 1, {1, 2}, {1, 1}};
  FitOutput out(1);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, 0.0, 1, 1e-8, out), 0);
  EXPECT_NEAR(out.beta[0], 0.6, 1e-15);
  EXPECT_EQ(out.iterations, 1);
  // The point is already the solution, but the ratio 0.6 is above the tolerance and the limit
  // leaves no second iteration to confirm it.
  EXPECT_EQ(out.converged, 0);
  EXPECT_NEAR(out.objective, 0.05, 1e-15);
  // The same run with room to go on confirms the point in iteration 2.
  FitOutput more(1);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, 0.0, 1000, 1e-8, more), 0);
  EXPECT_NEAR(more.beta[0], 0.6, 1e-15);
  EXPECT_EQ(more.iterations, 2);
  EXPECT_EQ(more.converged, 1);
}

// ---- Solutions at zero after one iteration ---------------------------------

struct ZeroCase {
  std::string name;
  Problem prob;
  // Used as it stands, or as a factor when times_lambda_max is set.
  double lambda;
  bool times_lambda_max;  // lambda is a multiple of the problem's lambda_max
  // Set for NaN and infinite penalties: at zero coefficients the penalty term is lambda * 0, which
  // is NaN for both.
  bool objective_is_nan;
};

// Failure messages name the case (and read no padding bytes).
void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }

class ZeroSolutionTest : public ::testing::TestWithParam<ZeroCase> {};

// The run starts at zero and the first step stays there, so the change is 0 and the ratio 0 /
// max(0, 1) passes the tolerance at once. That must hold for a NaN penalty too, although
// comparisons with NaN are false.
TEST_P(ZeroSolutionTest, StopsInIterationOneWithPositiveZeros) {
  const ZeroCase& c = GetParam();
  const double lambda =
      c.times_lambda_max ? c.lambda * kovra_test::lambda_max(c.prob) : c.lambda;
  FitOutput out(c.prob.p);
  ASSERT_EQ(kovra_test::fit_one_shot(c.prob, lambda, 1000, 1e-8, out), 0);
  EXPECT_TRUE(IdenticalVectors(out.beta, std::vector<double>(c.prob.p, 0.0)));
  EXPECT_EQ(out.iterations, 1);
  EXPECT_EQ(out.converged, 1);
  if (c.objective_is_nan) {
    EXPECT_TRUE(std::isnan(out.objective)) << out.objective;  // 0 * lambda
  } else {
    double yy = 0.0;
    for (double v : c.prob.y) yy += v * v;
    // With zero coefficients the residual is y itself, so F = y'y / (2n). For kZeroX that is 14 /
    // 6. The tolerance scales with y'y.
    EXPECT_NEAR(out.objective, yy / (2.0 * c.prob.n), 1e-14 * yy);
  }
}

// Here lambda_max(X'X) is 0, so a step of one over it does not exist and the solver has to cope
// without it. The cases using this design give lambda directly, since a multiple of a zero
// lambda_max would be zero as well.
const Problem kZeroX{3, 2, {0, 0, 0, 0, 0, 0}, {1, -2, 3}};

// The factor 1.01 keeps lambda clear of lambda_max, where rounding could decide whether a
// coefficient enters.
INSTANTIATE_TEST_SUITE_P(
    LassoFista, ZeroSolutionTest,
    ::testing::Values(
        ZeroCase{"above_lambda_max", kovra_test::random_problem(40, 8, 21), 1.01, true, false},
        ZeroCase{"above_lambda_max_wide", kovra_test::random_problem(10, 30, 22), 1.01, true,
                 false},
        ZeroCase{"zero_X", kZeroX, 0.1, false, false},
        ZeroCase{"zero_X_no_penalty", kZeroX, 0.0, false, false},
        ZeroCase{"nan_lambda", diagonal_problem(), kNaN, false, true},
        ZeroCase{"infinite_lambda", diagonal_problem(), kInf, false, true},
        ZeroCase{"nan_lambda_random", kovra_test::random_problem(15, 25, 4), kNaN, false,
                 true}),
    [](const ::testing::TestParamInfo<ZeroCase>& info) { return info.param.name; });

// ---- Stopping --------------------------------------------------------------

TEST(LassoFista, ToleranceAboveOneStopsInIterationOne) {
  // From beta = 0 the first ratio is ||b1|| / max(||b1||, 1) <= 1.
  const Problem prob = kovra_test::random_problem(30, 10, 8);
  for (double tol : {1.0000001, 1.5, kInf}) {
    // std::to_string prints six decimals, so 1.0000001 appears as 1.000000 in a failure message.
    SCOPED_TRACE("tol = " + std::to_string(tol));
    FitOutput out(prob.p);
    ASSERT_EQ(kovra_test::fit_one_shot(prob, 0.01, 1000, tol, out), 0);
    EXPECT_EQ(out.iterations, 1);
    EXPECT_EQ(out.converged, 1);
    EXPECT_NEAR(out.objective, kovra_test::lasso_objective(prob, out.beta.data(), 0.01),
                1e-12 * out.objective);
  }
}

TEST(LassoFista, IterationLimitOnARandomProblem) {
  const Problem prob = kovra_test::random_problem(50, 20, 9);
  const double lambda = 0.05 * kovra_test::lambda_max(prob);
  for (int max_iter : {1, 5, 17}) {
    SCOPED_TRACE("max_iter = " + std::to_string(max_iter));
    FitOutput out(prob.p);
    // The tolerance of 1e-14 is there so that the iteration limit, not convergence, ends each of
    // these runs.
    ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, max_iter, 1e-14, out), 0);
    EXPECT_EQ(out.iterations, max_iter);
    EXPECT_EQ(out.converged, 0);
    EXPECT_NEAR(out.objective, kovra_test::lasso_objective(prob, out.beta.data(), lambda),
                1e-12 * out.objective);
  }
}

// beta is output only: the solver starts from zero whatever the buffer holds. A NaN or -1e300 that
// entered the arithmetic would spread or overflow, and the bitwise comparison would also show a
// smaller influence.
TEST(LassoFista, IncomingBetaHasNoInfluence) {
  const Problem prob = kovra_test::random_problem(25, 12, 13);
  const double lambda = 0.1 * kovra_test::lambda_max(prob);
  FitOutput zeros(prob.p, 0.0);
  FitOutput nans(prob.p, kNaN);
  FitOutput huge(prob.p, -1e300);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, 1000, 1e-9, zeros), 0);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, 1000, 1e-9, nans), 0);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, 1000, 1e-9, huge), 0);
  for (const FitOutput* other : {&nans, &huge}) {
    EXPECT_TRUE(kovra_test::SameBits(other->beta, zeros.beta));
    EXPECT_EQ(other->iterations, zeros.iterations);
    EXPECT_EQ(kovra_test::bits(other->objective), kovra_test::bits(zeros.objective));
    EXPECT_EQ(other->converged, zeros.converged);
  }
}

TEST(LassoFista, ReadsOnlyNValuesOfYAndNTimesPOfXAndChangesNeither) {
  const Problem prob = kovra_test::random_problem(20, 6, 14);
  Problem padded = prob;
  // n and p stay as they were, so the five extra values lie past the end of the data; reading one
  // would turn sums into NaN.
  padded.X.insert(padded.X.end(), 5, kNaN);
  padded.y.insert(padded.y.end(), 5, kNaN);
  const Problem before = padded;
  const double lambda = 0.2 * kovra_test::lambda_max(prob);
  FitOutput exact(prob.p);
  FitOutput longer(prob.p);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, 1000, 1e-9, exact), 0);
  ASSERT_EQ(kovra_test::fit_one_shot(padded, lambda, 1000, 1e-9, longer), 0);
  EXPECT_TRUE(kovra_test::SameBits(longer.beta, exact.beta));
  EXPECT_EQ(longer.iterations, exact.iterations);
  EXPECT_EQ(kovra_test::bits(longer.objective), kovra_test::bits(exact.objective));
  // The padding is NaN, which never equals itself, so the arrays have to be compared by bits.
  EXPECT_TRUE(kovra_test::SameBits(padded.X, before.X));
  EXPECT_TRUE(kovra_test::SameBits(padded.y, before.y));
}

// ---- Optimality on random problems -----------------------------------------

struct KktCase {
  int n;
  int p;
  unsigned seed;
  double lambda_fraction;  // of lambda_max
};

void PrintTo(const KktCase& c, std::ostream* os) {
  *os << c.n << " x " << c.p << ", seed " << c.seed << ", lambda = "
      << c.lambda_fraction << " lambda_max";
}

class KktTest : public ::testing::TestWithParam<KktCase> {};

TEST_P(KktTest, ConvergedSolutionSatisfiesTheLassoOptimalityConditions) {
  const KktCase& c = GetParam();
  const Problem prob = kovra_test::random_problem(c.n, c.p, c.seed);
  const double lambda = c.lambda_fraction * kovra_test::lambda_max(prob);
  FitOutput out(prob.p);
  // The tolerance bounds the step between iterates, not the distance to the solution, so it is set
  // far tighter than the 1e-8 used for the optimality check.
  ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, 200000, 1e-12, out), 0);
  EXPECT_EQ(out.converged, 1);
  EXPECT_LT(out.iterations, 200000);
  EXPECT_TRUE(kovra_test::SatisfiesKkt(prob, out.beta, lambda, 1e-8));
  EXPECT_NEAR(out.objective, kovra_test::lasso_objective(prob, out.beta.data(), lambda),
              1e-12 * out.objective);
  // The penalty leaves some coefficients at exactly +0.0, never -0.0.
  int zeros = 0;
  for (double b : out.beta) {
    // This comparison is true for both signed zeros; signbit tells them apart.
    if (b == 0.0) {
      ++zeros;
      EXPECT_FALSE(std::signbit(b));
    }
  }
  // Zeros are demanded only where the penalty is strong enough and there are several columns,
  // which leaves out the 0.01 and 0.02 rows and the one-column design.
  if (c.lambda_fraction >= 0.1 && c.p >= 5) {
    EXPECT_GT(zeros, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LassoFista, KktTest,
    ::testing::Values(KktCase{50, 20, 1, 0.5}, KktCase{50, 20, 1, 0.1},
                      KktCase{50, 20, 1, 0.01}, KktCase{20, 50, 2, 0.5},
                      KktCase{20, 50, 2, 0.1}, KktCase{20, 50, 2, 0.02},
                      KktCase{1, 5, 3, 0.3}, KktCase{40, 1, 4, 0.3}),
    [](const ::testing::TestParamInfo<KktCase>& info) {
      // GoogleTest allows no dot in a name and refuses duplicates. The seed is not part of the
      // name, so two rows that differ only in seed would clash. The cast truncates, so a fraction
      // may come out one percent low.
      return std::to_string(info.param.n) + "x" + std::to_string(info.param.p) +
             "_lambda" + std::to_string(static_cast<int>(info.param.lambda_fraction * 100)) +
             "pct";
    });

}  // namespace

namespace {

// Every row of X orthogonal to the power iteration's start vector: the
// solver must still find the lasso solution, not report zeros as converged.
TEST(LassoFista, RowsOrthogonalToTheEstimateStartVectorStillSolve) {
  // Each row of X is a multiple of (sin 2, -sin 1), whose product with (sin 1, sin 2) is zero. A
  // power iteration started from that vector sees X v = 0 and learns nothing about the largest
  // eigenvalue.
  const double a = std::sin(2.0), b = -std::sin(1.0);
  Problem prob;
  prob.n = 3;
  prob.p = 2;
  // Stored column by column: the first three values are column one, and both columns are multiples
  // of (1, 2, -1).
  prob.X = {a, 2 * a, -a, b, 2 * b, -b};
  prob.y = {1.0, 2.0, 0.5};
  const double lambda = 0.01;
  FitOutput out(prob.p);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, 100000, 1e-12, out), 0);
  EXPECT_EQ(out.converged, 1);
  // The zero vector is not the answer here: the first entry of X'y / n is 4.5 * sin(2) / 3 = 1.36,
  // far above lambda = 0.01. The columns are collinear and the first is the larger, so the penalty
  // favours it.
  EXPECT_NE(out.beta[0], 0.0);
  EXPECT_TRUE(kovra_test::SatisfiesKkt(prob, out.beta, lambda, 1e-8));
}

}  // namespace
