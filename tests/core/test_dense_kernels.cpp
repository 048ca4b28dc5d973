// test_dense_kernels.cpp: the loops over one dense column, whichever copy
// the library chose at load, against the same sums written out one row at
// a time in the order the kernels promise (four partial sums over the rows
// i = k mod 4, added as (s0 + s1) + (s2 + s3)), compared to the bit. The
// vectors are stored with spare entries of NaN past their length, so a read
// past it shows in a sum, and a write past it in the spare entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "dense_kernels.h"

namespace {

using namespace kovra::path;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kSpare = 5;

// Values of mixed sign over twelve orders of magnitude, so that a sum
// taken in another order or a term rounded another way shows in the last
// bits of the result.
std::vector<double> values(int n, double phase) {
  std::vector<double> v(n + kSpare, kNaN);
  for (int i = 0; i < n; ++i) {
    v[i] = std::sin(0.37 * i + phase) * std::pow(10.0, (i * 7) % 13 - 6);
  }
  return v;
}

std::vector<double> weights(int n) {
  std::vector<double> w(n + kSpare, kNaN);
  for (int i = 0; i < n; ++i) w[i] = 0.25 + std::cos(0.11 * i) * 0.2;
  return w;
}

// The four-chain order, term by term.
template <typename Term>
double chains(int n, Term term) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  const int whole = n - n % 4;
  for (int i = 0; i < whole; ++i) s[i % 4] += term(i);
  for (int i = whole; i < n; ++i) s[0] += term(i);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

bool same_bits(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

class DenseKernels : public ::testing::TestWithParam<int> {};

TEST_P(DenseKernels, SumsFollowTheirOrderToTheBit) {
  const int n = GetParam();
  const std::vector<double> x = values(n, 0.3);
  const std::vector<double> v = values(n, 1.7);
  const std::vector<double> w = weights(n);
  const double c = 12.375;
  EXPECT_TRUE(same_bits(dense_dot(x.data(), v.data(), n),
                        chains(n, [&](int i) { return x[i] * v[i]; })));
  EXPECT_TRUE(same_bits(
      dense_dot_weighted(x.data(), w.data(), v.data(), n),
      chains(n, [&](int i) { return x[i] * w[i] * v[i]; })));
  EXPECT_TRUE(same_bits(
      dense_centred_dot(x.data(), c, v.data(), n),
      chains(n, [&](int i) { return (x[i] - c) * v[i]; })));
  EXPECT_TRUE(same_bits(
      dense_centred_dot_weighted(x.data(), c, w.data(), v.data(), n),
      chains(n, [&](int i) { return (x[i] - c) * w[i] * v[i]; })));
  double d = kNaN, s2 = kNaN;
  dense_centred_moments(x.data(), c, w.data(), n, &d, &s2);
  EXPECT_TRUE(same_bits(d, chains(n, [&](int i) { return w[i] * (x[i] - c); })));
  EXPECT_TRUE(same_bits(s2, chains(n, [&](int i) {
                          return w[i] * (x[i] - c) * (x[i] - c);
                        })));
}

TEST_P(DenseKernels, UpdatesTouchTheirRowsOnly) {
  const int n = GetParam();
  const std::vector<double> x = values(n, 0.9);
  const std::vector<double> start = values(n, 2.3);
  const double a = -0.6875, c = 3.5;
  std::vector<double> plain = start, centred = start;
  dense_axpy(x.data(), a, plain.data(), n);
  dense_centred_axpy(x.data(), a, c, centred.data(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(same_bits(plain[i], start[i] + a * x[i])) << "row " << i;
    EXPECT_TRUE(same_bits(centred[i], start[i] + a * (x[i] - c)))
        << "row " << i;
  }
  for (int i = n; i < n + kSpare; ++i) {
    EXPECT_TRUE(std::isnan(plain[i]) && std::isnan(centred[i]))
        << "spare entry " << i - n << " written";
  }
}

// A move fused with the next column's product leaves v as the move alone
// does and returns the product over the moved v, weighted or not; both
// columns may be the same one.
TEST_P(DenseKernels, FusedMoveAndProductMatchTheTwoApart) {
  const int n = GetParam();
  const std::vector<double> moved = values(n, 0.9);
  const std::vector<double> next = values(n, 0.3);
  const std::vector<double> start = values(n, 2.3);
  const std::vector<double> w = weights(n);
  const double a = -0.6875, cm = 3.5, cd = 12.375;
  for (const std::vector<double>* xd : {&next, &moved}) {
    for (const double* wp : {w.data(), static_cast<const double*>(nullptr)}) {
      std::vector<double> apart = start, fused = start;
      dense_centred_axpy(moved.data(), a, cm, apart.data(), n);
      const double want =
          wp == nullptr
              ? dense_centred_dot(xd->data(), cd, apart.data(), n)
              : dense_centred_dot_weighted(xd->data(), cd, wp, apart.data(), n);
      const double got = dense_centred_axpy_dot(moved.data(), a, cm,
                                                xd->data(), cd, wp,
                                                fused.data(), n);
      const char* kind = wp == nullptr ? "unweighted" : "weighted";
      EXPECT_TRUE(same_bits(got, want)) << kind << ": " << got << " vs "
                                        << want;
      for (int i = 0; i < n + kSpare; ++i) {
        EXPECT_TRUE(same_bits(fused[i], apart[i])) << kind << ", row " << i;
      }
    }
  }
}

// Every remainder of four, the empty column, and a long one.
INSTANTIATE_TEST_SUITE_P(Lengths, DenseKernels,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                           1001));

}  // namespace
