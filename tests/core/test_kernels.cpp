// test_kernels.cpp: the dense vector kernels and the capability functions.
//
// Output buffers start as NaN (or a marked sentinel) so that a kernel that
// writes too little, too much or a -0.0 where +0.0 belongs is caught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovra_core.h"
#include "test_support.h"

namespace {

using kovra_test::IdenticalVectors;
using kovra_test::kInf;
using kovra_test::kNaN;

// A = [1 2 3; 4 5 6], column-major.
const std::vector<double> kA23 = {1, 4, 2, 5, 3, 6};

// One row of the tables for both kovra_gemv and kovra_gemv_t. A is column-major, m by n. The plain
// product reads n values of x and writes m of y, and the transposed one swaps those lengths. An
// expected y equal to y_before means the call must not touch the buffer.
struct GemvCase {
  std::string name;
  std::vector<double> A;
  int m;
  int n;
  std::vector<double> x;
  std::vector<double> y_before;  // also fixes the buffer length
  std::vector<double> y_after;
};

// Failure messages name the case (and read no padding bytes).
void PrintTo(const GemvCase& c, std::ostream* os) { *os << c.name; }

class GemvTest : public ::testing::TestWithParam<GemvCase> {};

// The table entry is const, so the kernel works on a copy of y_before. The comparison has to
// accept a NaN left in place as equal and tell -0.0 from 0.0, which the == of vectors does not do.
TEST_P(GemvTest, ComputesAxOrLeavesY) {
  const GemvCase& c = GetParam();
  std::vector<double> y = c.y_before;
  kovra_gemv(c.A.data(), c.m, c.n, c.x.data(), y.data());
  EXPECT_TRUE(IdenticalVectors(y, c.y_after));
}

// The two dimensions behave differently when they are zero or negative: without columns each of
// the m outputs becomes +0.0, but without rows there is no output, so y keeps its NaN and 7. In
// two_by_three the first row gives 1*1 + 2*(-1) + 3*2 = 5 and the second 4 - 5 + 12 = 11.
INSTANTIATE_TEST_SUITE_P(
    Kernels, GemvTest,
    ::testing::Values(
        GemvCase{"two_by_three", kA23, 2, 3, {1, -1, 2}, {kNaN, kNaN}, {5, 11}},
        GemvCase{"one_column", {2, -3}, 2, 1, {0.5}, {kNaN, kNaN}, {1, -1.5}},
        // An empty sum is +0.0, even where the buffer held -0.0.
        GemvCase{"no_columns", {}, 2, 0, {}, {kNaN, -0.0}, {0.0, 0.0}},
        GemvCase{"negative_columns", {}, 2, -4, {}, {kNaN, -0.0}, {0.0, 0.0}},
        GemvCase{"no_rows", kA23, 0, 3, {1, 1, 1}, {kNaN, 7.0}, {kNaN, 7.0}},
        GemvCase{"negative_rows", kA23, -2, 3, {1, 1, 1}, {kNaN, 7.0}, {kNaN, 7.0}},
        // Terms are added along the row in ascending column order:
        // (1 + 1e16) - 1e16 = 0, where the reverse order would give 1.
        GemvCase{"ascending_order", {1, 1e16, -1e16}, 1, 3, {1, 1, 1}, {kNaN}, {0.0}}),
    [](const ::testing::TestParamInfo<GemvCase>& info) { return info.param.name; });

// A separate fixture type over the same case struct, so that the transposed tests draw from their
// own table and not from the one for the plain product.
class GemvTransposedTest : public ::testing::TestWithParam<GemvCase> {};

TEST_P(GemvTransposedTest, ComputesAtxOrLeavesY) {
  const GemvCase& c = GetParam();
  std::vector<double> y = c.y_before;
  kovra_gemv_t(c.A.data(), c.m, c.n, c.x.data(), y.data());
  EXPECT_TRUE(IdenticalVectors(y, c.y_after));
}

// The roles of m and n are reversed from the plain table: now no rows means empty sums and zeros,
// and no columns means y is left alone. In two_by_three the first column gives 1*2 + 4*(-1) = -2
// and the second 2*2 - 5 = -1.
INSTANTIATE_TEST_SUITE_P(
    Kernels, GemvTransposedTest,
    ::testing::Values(
        // Column sums weighted by (2, -1); 6*2 - 6 is +0.0.
        GemvCase{"two_by_three", kA23, 2, 3, {2, -1}, {kNaN, kNaN, kNaN}, {-2, -1, 0.0}},
        GemvCase{"one_row", {1, 2, 3}, 1, 3, {-2}, {kNaN, kNaN, kNaN}, {-2, -4, -6}},
        GemvCase{"no_rows", {}, 0, 3, {}, {kNaN, -0.0, 5}, {0.0, 0.0, 0.0}},
        GemvCase{"negative_rows", {}, -1, 3, {}, {kNaN, -0.0, 5}, {0.0, 0.0, 0.0}},
        GemvCase{"no_columns", kA23, 2, 0, {1, 1}, {kNaN, 7.0}, {kNaN, 7.0}},
        GemvCase{"negative_columns", kA23, 2, -3, {1, 1}, {kNaN, 7.0}, {kNaN, 7.0}},
        GemvCase{"ascending_order", {1, 1e16, -1e16}, 3, 1, {1, 1, 1}, {kNaN}, {0.0}}),
    [](const ::testing::TestParamInfo<GemvCase>& info) { return info.param.name; });

// The inputs and results are exact in binary (10 + 2*0.5 = 11), so the comparison needs no
// tolerance.
TEST(Kernels, AxpyAddsScaledXToY) {
  const std::vector<double> x = {1, -2, 0.5};
  std::vector<double> y = {10, 10, 10};
  kovra_axpy(3, 2.0, x.data(), y.data());
  EXPECT_TRUE(IdenticalVectors(y, {12, 6, 11}));
}

// The last entry pins the sign of zero: 0.0 * -1 is -0.0, so scaling must be a real multiplication
// that does not normalise zeros.
TEST(Kernels, ScalMultipliesInPlace) {
  std::vector<double> x = {1, -2, 0.5, 0.0};
  kovra_scal(4, -1.0, x.data());
  EXPECT_TRUE(IdenticalVectors(x, {-1, 2, -0.5, -0.0}));
}

// Negative lengths must count as empty; converted to an unsigned size they would become huge. y is
// checked after each call, so a failure points to the kernel that wrote. Note that
// kovra_soft_threshold takes its length last, the others first.
TEST(Kernels, EmptyLengthsWriteNothing) {
  const std::vector<double> x = {1, 2};
  for (int n : {0, -1, -100}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<double> y = {kNaN, 7.0};
    kovra_axpy(n, 2.0, x.data(), y.data());
    EXPECT_TRUE(IdenticalVectors(y, {kNaN, 7.0}));
    kovra_scal(n, 2.0, y.data());
    EXPECT_TRUE(IdenticalVectors(y, {kNaN, 7.0}));
    kovra_soft_threshold(x.data(), 0.5, y.data(), n);
    EXPECT_TRUE(IdenticalVectors(y, {kNaN, 7.0}));
  }
}

TEST(Kernels, DotAndNrm2) {
  const std::vector<double> x = {1, 2, 3};
  const std::vector<double> y = {4, -5, 6};
  EXPECT_EQ(kovra_dot(3, x.data(), y.data()), 12.0);
  // Ascending order: (1 + 1e16) - 1e16 = 0.
  const std::vector<double> big = {1, 1e16, -1e16};
  // Doubles near 1e16 are 2 apart, so 1 + 1e16 rounds back to 1e16 and the 1 is lost before the
  // last term cancels the rest.
  const std::vector<double> ones = {1, 1, 1};
  EXPECT_TRUE(kovra_test::Identical(kovra_dot(3, big.data(), ones.data()), 0.0));

  const std::vector<double> three_four = {3, 4};
  EXPECT_EQ(kovra_nrm2(2, three_four.data()), 5.0);
  const std::vector<double> negative = {-3, 0, -4};
  EXPECT_EQ(kovra_nrm2(3, negative.data()), 5.0);
  // No rescaling: 1e200 squared overflows, 1e-200 squared underflows.
  const double huge = 1e200;
  EXPECT_EQ(kovra_nrm2(1, &huge), kInf);
  const double tiny = 1e-200;
  EXPECT_TRUE(kovra_test::Identical(kovra_nrm2(1, &tiny), 0.0));
}

// Null pointers make the promise strict: reading even one element would be an invalid access, so
// the length must be tested before the data is touched.
TEST(Kernels, DotAndNrm2OfEmptyVectorsArePositiveZeroWithoutReading) {
  for (int n : {0, -1, -7}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EXPECT_TRUE(kovra_test::Identical(kovra_dot(n, nullptr, nullptr), 0.0));
    EXPECT_TRUE(kovra_test::Identical(kovra_nrm2(n, nullptr), 0.0));
  }
}

// The same table serves both the separate-buffer and the in-place test, so x and expected must
// have equal lengths.
struct SoftThresholdCase {
  std::string name;
  double threshold;
  std::vector<double> x;
  std::vector<double> expected;
};

// Failure messages name the case (and read no padding bytes).
void PrintTo(const SoftThresholdCase& c, std::ostream* os) { *os << c.name; }

class SoftThresholdTest : public ::testing::TestWithParam<SoftThresholdCase> {};

TEST_P(SoftThresholdTest, IntoSeparateBuffer) {
  const SoftThresholdCase& c = GetParam();
  std::vector<double> out(c.x.size(), kNaN);
  kovra_soft_threshold(c.x.data(), c.threshold, out.data(),
                       static_cast<int>(c.x.size()));
  EXPECT_TRUE(IdenticalVectors(out, c.expected));
}

// Input and output are the same array here, so each entry must be read before it is overwritten,
// and the results must match those of the separate buffer.
TEST_P(SoftThresholdTest, InPlace) {
  const SoftThresholdCase& c = GetParam();
  std::vector<double> x = c.x;
  kovra_soft_threshold(x.data(), c.threshold, x.data(), static_cast<int>(x.size()));
  EXPECT_TRUE(IdenticalVectors(x, c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, SoftThresholdTest,
    ::testing::Values(
        SoftThresholdCase{"unit",
                          1.0,
                          {3, -3, 1, -1, 0.5, -0.0, kNaN, kInf, -kInf},
                          {2, -2, 0.0, 0.0, 0.0, 0.0, 0.0, kInf, -kInf}},
        SoftThresholdCase{"zero",
                          0.0,
                          {-2, 0.0, -0.0, kNaN, 1e-300},
                          {-2, 0.0, 0.0, 0.0, 1e-300}},
        // inf - inf is NaN, which also thresholds to +0.0.
        SoftThresholdCase{"infinite",
                          kInf,
                          {3, -3, 0.0, -0.0, 1e300, kNaN, kInf, -kInf},
                          {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
        // A NaN threshold makes every difference NaN.
        SoftThresholdCase{"nan", kNaN, {3, -3, 0.0}, {0.0, 0.0, 0.0}},
        // A negative threshold is not refused: every entry grows by |t|.
        SoftThresholdCase{"negative",
                          -1.0,
                          {0.0, -0.0, 2, -2},
                          {1, -1, 3, -3}}),
    [](const ::testing::TestParamInfo<SoftThresholdCase>& info) {
      // The name becomes part of the test's name, so it must be unique within the table and use
      // only letters, digits and underscores.
      return info.param.name;
    });

// Shutdown is called before any fit in this test, twice in a row, and again after a fit; none of
// these may change what kovra_cuda_available reports.
TEST(Capabilities, NoGpuAndAShutdownThatCanAlwaysBeCalled) {
  kovra_pool_shutdown();
  EXPECT_EQ(kovra_cuda_available(), 0);
  kovra_pool_shutdown();
  kovra_pool_shutdown();
  EXPECT_EQ(kovra_cuda_available(), 0);

  // A fit still works after a shutdown.
  const std::vector<double> X = {3, 0, 0, 1};
  const std::vector<double> y = {3, 1};
  kovra_test::FitOutput out(2);
  EXPECT_EQ(kovra_lasso_fista(X.data(), y.data(), 2, 2, 0.5, 1000, 1e-8,
                              out.beta.data(), &out.iterations, &out.objective,
                              &out.converged),
            0);
  // Convergence is reported apart from the status, so both are checked. The coefficients are not
  // compared here: the point is that the solver still runs to its tolerance.
  EXPECT_EQ(out.converged, 1);
  kovra_pool_shutdown();
  EXPECT_EQ(kovra_cuda_available(), 0);
}

}  // namespace
