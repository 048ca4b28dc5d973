// test_gram_kernel.cpp: the rank-k update C += B'B of the Gram, by the
// kernel and by the BLAS, against sums written out in long double; and the
// Gram and the cross products of a dense design against their definitions,
// and a cross-validation fold's Gram taken from the whole data's.
//
// B is stored with spare rows of NaN below each column, so a read past the
// rows shows up in the result; C has spare rows too, and its lower triangle
// and spare rows hold a sentinel that must survive unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "dense_design.h"
#include "fold_gram_design.h"
#include "gram_kernel.h"

namespace {

using kovra::path::GramRoute;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSentinel = -7.25;

struct GramCase {
  std::string name;
  int rows;
  int m;
  int spare_b;  // extra rows of B: ldb = rows + spare_b
  int spare_c;  // extra rows of C: ldc = m + spare_c
};

void PrintTo(const GramCase& c, std::ostream* os) { *os << c.name; }

// Deterministic values of mixed sign and size, distinct in every entry.
double value(int i, int j) {
  return std::sin(0.7 * i + 1.3 * j + 0.1) * (1.0 + (i + 2 * j) % 5);
}

struct Fixture {
  int ldb;
  int ldc;
  std::vector<double> b;
  std::vector<double> c;
};

Fixture make_fixture(const GramCase& g) {
  Fixture f;
  f.ldb = g.rows + g.spare_b;
  f.ldc = g.m + g.spare_c;
  f.b.assign(static_cast<std::size_t>(f.ldb) * g.m, kNaN);
  for (int j = 0; j < g.m; ++j) {
    for (int i = 0; i < g.rows; ++i) {
      f.b[static_cast<std::size_t>(j) * f.ldb + i] = value(i, j);
    }
  }
  // The upper triangle starts nonzero: the update adds to it.
  f.c.assign(static_cast<std::size_t>(f.ldc) * g.m, kSentinel);
  for (int k = 0; k < g.m; ++k) {
    for (int j = 0; j <= k; ++j) {
      f.c[static_cast<std::size_t>(k) * f.ldc + j] = 0.5 * (j - k) + 1.0;
    }
  }
  return f;
}

// Checks C against before + B'B, summed naively in long double, within a
// bound on the rounding of a sum of `rows` products; and that every entry
// outside the upper triangle is still the sentinel.
void expect_updated(const GramCase& g, const Fixture& before,
                    const std::vector<double>& after) {
  const double eps = std::numeric_limits<double>::epsilon();
  for (int k = 0; k < g.m; ++k) {
    for (int j = 0; j < before.ldc; ++j) {
      const std::size_t at = static_cast<std::size_t>(k) * before.ldc + j;
      if (j > k) {
        EXPECT_EQ(after[at], kSentinel) << "entry (" << j << ", " << k
                                        << ") outside the upper triangle";
        continue;
      }
      long double sum = before.c[at];
      long double size = std::fabs(before.c[at]);
      for (int i = 0; i < g.rows; ++i) {
        const long double p =
            static_cast<long double>(
                before.b[static_cast<std::size_t>(j) * before.ldb + i]) *
            before.b[static_cast<std::size_t>(k) * before.ldb + i];
        sum += p;
        size += std::fabs(p);
      }
      const double bound = 4.0 * eps * (g.rows + 1) * static_cast<double>(size);
      EXPECT_NEAR(after[at], static_cast<double>(sum), bound)
          << "entry (" << j << ", " << k << ")";
    }
  }
}

class GramUpdateTest : public ::testing::TestWithParam<GramCase> {};

TEST_P(GramUpdateTest, KernelAddsTheUpperTriangleOfBtB) {
  const GramCase& g = GetParam();
  const Fixture f = make_fixture(g);
  std::vector<double> c = f.c;
  kovra::path::gram_kernel_upper(g.rows, g.m, f.b.data(), f.ldb, c.data(),
                                 f.ldc);
  expect_updated(g, f, c);
}

TEST_P(GramUpdateTest, BlasAddsTheUpperTriangleOfBtB) {
  const GramCase& g = GetParam();
  const Fixture f = make_fixture(g);
  std::vector<double> c = f.c;
  kovra::path::gram_blas_upper(g.rows, g.m, f.b.data(), f.ldb, c.data(),
                               f.ldc);
  expect_updated(g, f, c);
}

// Sizes around the 4 x 4 tiles and the 256-row slices of the kernel, with
// and without spare rows in B and C.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GramUpdateTest,
    ::testing::Values(GramCase{"one_by_one", 1, 1, 0, 0},
                      GramCase{"one_row_five_columns", 1, 5, 2, 1},
                      GramCase{"seven_rows_one_column", 7, 1, 3, 2},
                      GramCase{"three_by_three", 3, 3, 0, 0},
                      GramCase{"one_tile", 4, 4, 1, 0},
                      GramCase{"tile_and_one", 5, 9, 0, 3},
                      GramCase{"odd_sizes", 17, 13, 2, 2},
                      GramCase{"two_tiles_and_three", 33, 11, 0, 1},
                      GramCase{"one_full_slice", 256, 4, 0, 0},
                      GramCase{"slice_and_one", 257, 5, 1, 1},
                      GramCase{"slices_and_odd_columns", 600, 31, 3, 2},
                      GramCase{"wide", 9, 70, 0, 0}),
    [](const ::testing::TestParamInfo<GramCase>& info) {
      return info.param.name;
    });

TEST(GramUpdate, NoRowsOrNoColumnsLeaveCAlone) {
  std::vector<double> c(4, kSentinel);
  const std::vector<double> b(4, 1.0);
  kovra::path::gram_kernel_upper(0, 2, b.data(), 1, c.data(), 2);
  kovra::path::gram_kernel_upper(2, 0, b.data(), 2, c.data(), 2);
  kovra::path::gram_blas_upper(0, 2, b.data(), 1, c.data(), 2);
  for (double v : c) EXPECT_EQ(v, kSentinel);
}

// A Gram large enough for the routes to be timed: whichever is chosen, the
// kernel and the BLAS agree to rounding.
TEST(GramUpdate, ChosenRouteAgreesWithBothRoutes) {
  const int rows = 2048, m = 300;
  const GramRoute route = kovra::path::gram_route(rows, m);
  std::vector<double> b(static_cast<std::size_t>(rows) * m);
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < rows; ++i) {
      b[static_cast<std::size_t>(j) * rows + i] = value(i, j);
    }
  }
  const std::size_t size = static_cast<std::size_t>(m) * m;
  std::vector<double> chosen(size, 0.0), kernel(size, 0.0), blas(size, 0.0);
  kovra::path::gram_upper(route, rows, m, b.data(), rows, chosen.data(), m);
  kovra::path::gram_kernel_upper(rows, m, b.data(), rows, kernel.data(), m);
  kovra::path::gram_blas_upper(rows, m, b.data(), rows, blas.data(), m);
  const double eps = std::numeric_limits<double>::epsilon();
  for (int k = 0; k < m; ++k) {
    for (int j = 0; j <= k; ++j) {
      const std::size_t at = static_cast<std::size_t>(k) * m + j;
      // |value| <= 5, so each sum is at most 25 rows in size.
      const double bound = 4.0 * eps * rows * 25.0 * rows;
      EXPECT_NEAR(kernel[at], blas[at], bound);
      EXPECT_NEAR(chosen[at], kernel[at], bound);
    }
  }
}

// The Gram of the centred, scaled, weighted columns, over more rows than
// one block of gram() and an odd number of columns chosen out of order,
// with means far from zero, against the definition in long double.
// A dense design whose column j has values near 1000 j (means far from
// zero, so that centring matters) and uneven row weights summing to 1.
struct DesignFixture {
  DesignFixture(int n, int p) : x(static_cast<std::size_t>(n) * p), w(n) {
    for (int j = 0; j < p; ++j) {
      for (int i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(j) * n + i] = 1000.0 * j + value(i, j);
      }
    }
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += w[i] = 1.0 + (i % 7);
    for (double& v : w) v /= total;
  }
  std::vector<double> x;
  std::vector<double> w;
};

// The product of two standardised columns, sum_i w_i u_i v_i, written out
// in long double, beside the sum of its terms' sizes, which bounds the
// rounding a kernel may add (16 eps n size).
struct Product {
  long double sum = 0.0L;
  long double size = 0.0L;
  double tolerance(int n) const {
    return 16.0 * std::numeric_limits<double>::epsilon() * n *
           static_cast<double>(size);
  }
};

Product reference_product(const std::vector<double>& x, int n,
                          const std::vector<double>& w, int ja, double ca,
                          double sa, int jb, double cb, double sb) {
  Product p;
  for (int i = 0; i < n; ++i) {
    const long double u = (x[static_cast<std::size_t>(ja) * n + i] -
                           static_cast<long double>(ca)) / sa;
    const long double v = (x[static_cast<std::size_t>(jb) * n + i] -
                           static_cast<long double>(cb)) / sb;
    p.sum += w[i] * u * v;
    p.size += std::fabs(w[i] * u * v);
  }
  return p;
}

// Every entry of an m x m Gram of the columns `cols` against its definition.
void expect_gram_matches(const std::vector<double>& gram,
                         const std::vector<double>& x, int n,
                         const std::vector<double>& w,
                         const std::vector<int>& cols,
                         const std::vector<double>& centre,
                         const std::vector<double>& scale) {
  const int m = static_cast<int>(cols.size());
  for (int a = 0; a < m; ++a) {
    for (int b = 0; b < m; ++b) {
      const Product ref = reference_product(x, n, w, cols[a], centre[a],
                                            scale[a], cols[b], centre[b],
                                            scale[b]);
      EXPECT_NEAR(gram[static_cast<std::size_t>(b) * m + a],
                  static_cast<double>(ref.sum), ref.tolerance(n))
          << "entry (" << a << ", " << b << ")";
    }
  }
}

TEST(DenseGram, MatchesTheDefinitionAcrossBlocks) {
  const int n = 1100, p = 9;
  const DesignFixture f(n, p);
  const std::vector<double>& x = f.x;
  const std::vector<double>& w = f.w;
  const std::vector<int> cols = {8, 0, 3, 5, 2, 7, 1};
  const int m = static_cast<int>(cols.size());
  std::vector<double> centre(m), scale(m);
  for (int a = 0; a < m; ++a) {
    centre[a] = 1000.0 * cols[a] + 0.25;
    scale[a] = 0.5 + a;
  }
  const kovra::path::DenseDesign design(x.data(), n, p);
  std::vector<double> gram(static_cast<std::size_t>(m) * m, kNaN);
  design.gram({cols.data(), centre.data(), scale.data(), m}, w.data(),
              gram.data(), kovra::StopCheck());
  expect_gram_matches(gram, x, n, w, cols, centre, scale);
}

// Cross products between two lists of standardised columns: lists that
// overlap and come out of order, more rows than one block and fewer rows
// than one tile, an empty first list (a cache that starts empty), and an
// output with spare rows that must keep their sentinel.
TEST(DenseCross, MatchesTheDefinitionAndLeavesSpareRowsAlone) {
  struct CrossCase {
    const char* name;
    int n;
    std::vector<int> a;
    std::vector<int> b;
    int spare;
  };
  const std::vector<CrossCase> table = {
      {"across blocks", 600, {8, 0, 3, 5, 2}, {7, 1, 3, 6, 4, 0}, 3},
      {"fewer rows than a tile", 3, {1, 2, 4, 5, 6, 7, 8}, {0}, 0},
      {"empty first list", 300, {}, {2, 6}, 1},
  };
  const int p = 9;
  for (const CrossCase& c : table) {
    SCOPED_TRACE(c.name);
    const int n = c.n;
    const DesignFixture f(n, p);
    const std::vector<double>& x = f.x;
    const std::vector<double>& w = f.w;
    std::vector<double> centre(p), scale(p);
    for (int j = 0; j < p; ++j) {
      centre[j] = 1000.0 * j + 0.25;
      scale[j] = 0.5 + j;
    }
    auto block = [&](const std::vector<int>& cols, std::vector<double>& cen,
                     std::vector<double>& sca) {
      for (int j : cols) {
        cen.push_back(centre[j]);
        sca.push_back(scale[j]);
      }
      return kovra::path::ColumnBlock{cols.data(), cen.data(), sca.data(),
                                      static_cast<int>(cols.size())};
    };
    std::vector<double> ca, sa, cb, sb;
    const kovra::path::ColumnBlock a = block(c.a, ca, sa);
    const kovra::path::ColumnBlock b = block(c.b, cb, sb);
    const int ldo = a.count + c.spare;
    std::vector<double> out(static_cast<std::size_t>(ldo) * b.count, kSentinel);
    const kovra::path::DenseDesign design(x.data(), n, p);
    design.cross(a, b, w.data(), out.data(), ldo);
    for (int k = 0; k < b.count; ++k) {
      for (int r = 0; r < ldo; ++r) {
        const double got = out[static_cast<std::size_t>(k) * ldo + r];
        if (r >= a.count) {
          EXPECT_EQ(got, kSentinel) << "spare row " << r << ", column " << k;
          continue;
        }
        const int ja = c.a[r], jb = c.b[k];
        const Product ref =
            reference_product(x, n, w, ja, centre[ja], scale[ja], jb,
                              centre[jb], scale[jb]);
        EXPECT_NEAR(got, static_cast<double>(ref.sum), ref.tolerance(n))
            << "entry (" << r << ", " << k << ")";
      }
    }
  }
}

// A fold's Gram, from the whole data's minus its held-out rows', against
// the definition on the rows it keeps. The columns' means (1000 j) dwarf
// their spreads, so a subtraction of raw products would lose every digit;
// more held-out rows than one block of the update; the fold's own means,
// zero centres (no intercept) and centres off both; equal and unequal
// weights. And a column whose spread sits in one held-out row (a value of
// 1e6 among values of 1e-3): the whole data's Gram minus the held-out
// part leaves rounding for it, so the fold's Gram must come from elsewhere.
TEST(FoldGram, MatchesTheDefinitionOnTheRowsKept) {
  const int n = 2300, p = 6;
  std::vector<int> held;
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 1 || i % 7 == 0) held.push_back(i);
  }
  const std::vector<int> cols = {5, 0, 3, 2};
  const int m = static_cast<int>(cols.size());
  enum class Centres { fold_means, zero, shifted };
  for (bool spike : {false, true}) {
    DesignFixture f(n, p);
    if (spike) {
      for (int i = 0; i < n; ++i) f.x[3 * n + i] = 1e-3 * value(i, 3);
      f.x[3 * n + held[5]] = 1e6;
    }
    const std::vector<double>& x = f.x;
    for (bool equal : {true, false}) {
      for (Centres centres : {Centres::fold_means, Centres::zero,
                              Centres::shifted}) {
        SCOPED_TRACE(std::string(spike ? "spread held out, " : "") +
                     (equal ? "equal" : "unequal") + " weights, " +
                     (centres == Centres::fold_means ? "fold means"
                      : centres == Centres::zero     ? "zero centres"
                                                     : "shifted centres"));
        std::vector<double> u(n, 1.0 / n);
        if (!equal) u = f.w;
        std::vector<double> full_centre(p);
        std::vector<double> full(static_cast<std::size_t>(p) * p);
        const kovra::path::DenseDesign whole(x.data(), n, p);
        kovra::path::centred_gram(whole, u.data(), full_centre.data(),
                                  full.data(), kovra::StopCheck());
        std::vector<double> held_u;
        for (int i : held) held_u.push_back(u[i]);
        const kovra::path::FoldGramDesign fold(x.data(), n, p, n, full.data(),
                                               full_centre.data(), held,
                                               held_u);
        std::vector<double> w =
            kovra::path::fold_weights(equal ? nullptr : u.data(), n, held);
        long double total = 0.0L;
        for (double v : w) total += v;
        for (double& v : w) v = static_cast<double>(v / total);
        std::vector<double> centre(m), scale(m);
        for (int a = 0; a < m; ++a) {
          long double mean = 0.0L;
          for (int i = 0; i < n; ++i) {
            mean += w[i] * static_cast<long double>(
                               x[static_cast<std::size_t>(cols[a]) * n + i]);
          }
          centre[a] = centres == Centres::zero ? 0.0
                      : centres == Centres::shifted
                          ? static_cast<double>(mean) + 0.5 * (a + 1)
                          : static_cast<double>(mean);
          scale[a] = 0.5 + a;
        }
        std::vector<double> gram(static_cast<std::size_t>(m) * m, kNaN);
        fold.gram({cols.data(), centre.data(), scale.data(), m}, w.data(),
                  gram.data(), kovra::StopCheck());
        expect_gram_matches(gram, x, n, w, cols, centre, scale);
      }
    }
  }
}

}  // namespace
