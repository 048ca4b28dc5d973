// gram_kernel.cpp: see gram_kernel.h.
#include "gram_kernel.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <vector>

#include "blas.h"

namespace kovra {
namespace path {

namespace {

// A tile of 4 x 4 sums: 16 accumulators, and the 8 values of a row that
// feed them, fit the 16 vector registers of SSE2 once the compiler pairs
// them up.
constexpr int kTile = 4;
// Rows per packed slice. A panel of the slice (256 x 4 values, 8 KB) stays
// in the L1 cache while the panels it meets stream past it; taller slices
// measured no faster, shorter ones add tile overhead.
constexpr int kSlice = 256;
// Below this many multiply-adds (n m^2) a Gram takes the kernel without
// timing the routes: the timing (a few milliseconds with the reference
// BLAS) would cost more than the better route could save.
constexpr double kTimedWork = 33554432.0;  // 2^25
// The block both routes are timed on: large enough for an optimised BLAS to
// reach its speed on larger blocks (it ranks the routes as 256 x 256 and
// 512 x 256 blocks do), small enough to time in a few milliseconds.
constexpr int kTimedRows = 256;
constexpr int kTimedColumns = 128;

// Copies rows [start, start + r) of B into panels of kTile columns stored
// row by row: value (i, q) of panel p goes to out[(p r + i) kTile + q].
// Columns past m are zeros, so every tile is full.
void pack_slice(const double* b, int ldb, int start, int r, int m,
                int panels, double* out) {
  for (int p = 0; p < panels; ++p) {
    double* panel = out + static_cast<std::size_t>(p) * r * kTile;
    for (int q = 0; q < kTile; ++q) {
      const int col = p * kTile + q;
      if (col < m) {
        const double* x =
            b + static_cast<std::ptrdiff_t>(col) * ldb + start;
        for (int i = 0; i < r; ++i) panel[i * kTile + q] = x[i];
      } else {
        for (int i = 0; i < r; ++i) panel[i * kTile + q] = 0.0;
      }
    }
  }
}

// tile[k kTile + j] = sum over the r rows of a(i, j) b(i, k), for two
// packed panels. Sixteen named sums rather than an array: the compiler
// keeps them in registers and vectorises the loop over rows.
void tile_sums(int r, const double* a, const double* b, double* tile) {
  double s00 = 0.0, s10 = 0.0, s20 = 0.0, s30 = 0.0;
  double s01 = 0.0, s11 = 0.0, s21 = 0.0, s31 = 0.0;
  double s02 = 0.0, s12 = 0.0, s22 = 0.0, s32 = 0.0;
  double s03 = 0.0, s13 = 0.0, s23 = 0.0, s33 = 0.0;
  for (int i = 0; i < r; ++i) {
    const double* x = a + i * kTile;
    const double* y = b + i * kTile;
    const double a0 = x[0], a1 = x[1], a2 = x[2], a3 = x[3];
    const double b0 = y[0], b1 = y[1], b2 = y[2], b3 = y[3];
    s00 += a0 * b0; s10 += a1 * b0; s20 += a2 * b0; s30 += a3 * b0;
    s01 += a0 * b1; s11 += a1 * b1; s21 += a2 * b1; s31 += a3 * b1;
    s02 += a0 * b2; s12 += a1 * b2; s22 += a2 * b2; s32 += a3 * b2;
    s03 += a0 * b3; s13 += a1 * b3; s23 += a2 * b3; s33 += a3 * b3;
  }
  tile[0] = s00;  tile[1] = s10;  tile[2] = s20;  tile[3] = s30;
  tile[4] = s01;  tile[5] = s11;  tile[6] = s21;  tile[7] = s31;
  tile[8] = s02;  tile[9] = s12;  tile[10] = s22; tile[11] = s32;
  tile[12] = s03; tile[13] = s13; tile[14] = s23; tile[15] = s33;
}

double seconds(GramRoute route, const std::vector<double>& b,
               std::vector<double>& c) {
  const auto start = std::chrono::steady_clock::now();
  gram_upper(route, kTimedRows, kTimedColumns, b.data(), kTimedRows,
             c.data(), kTimedColumns);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  return took.count();
}

GramRoute timed_route() {
  std::vector<double> b(static_cast<std::size_t>(kTimedRows) *
                        kTimedColumns);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Spread, nonzero values: some BLAS skip work on zeros.
    b[i] = static_cast<double>((i * 2654435761u) % 1999u) / 1000.0 - 0.999;
  }
  std::vector<double> c(static_cast<std::size_t>(kTimedColumns) *
                            kTimedColumns, 0.0);
  // One untimed run each pays for page faults and for an optimised BLAS
  // starting its threads. The timed runs alternate, so that a slow spell
  // (a core still raising its clock, another process) falls on both
  // routes, and the best of three is kept.
  seconds(GramRoute::kernel, b, c);
  seconds(GramRoute::blas, b, c);
  double kernel = std::numeric_limits<double>::infinity();
  double blas = kernel;
  for (int round = 0; round < 3; ++round) {
    kernel = std::min(kernel, seconds(GramRoute::kernel, b, c));
    blas = std::min(blas, seconds(GramRoute::blas, b, c));
  }
  // The BLAS must win clearly: a reference BLAS chosen by a noisy tie
  // would cost several times the kernel's time, while an optimised BLAS
  // passed over for a small margin costs little.
  return blas < 0.75 * kernel ? GramRoute::blas : GramRoute::kernel;
}

}  // namespace

namespace {

// C += A'B by the tiles above, over slices of rows packed once each. With
// `upper` (A and B the same matrix, so packed once) only the tiles on or
// above the diagonal are formed and only their entries with row <= column
// are added.
void tiled_product(int rows, int ma, const double* a, int lda, int mb,
                   const double* b, int ldb, double* c, int ldc, bool upper) {
  if (rows <= 0 || ma <= 0 || mb <= 0) return;
  const int panels_a = (ma + kTile - 1) / kTile;
  const int panels_b = (mb + kTile - 1) / kTile;
  const int slice = std::min(rows, kSlice);
  std::vector<double> packed_a(static_cast<std::size_t>(slice) * panels_a *
                               kTile);
  std::vector<double> packed_b;
  if (!upper) {
    packed_b.resize(static_cast<std::size_t>(slice) * panels_b * kTile);
  }
  double tile[kTile * kTile];
  for (int start = 0; start < rows; start += slice) {
    const int r = std::min(slice, rows - start);
    pack_slice(a, lda, start, r, ma, panels_a, packed_a.data());
    if (!upper) pack_slice(b, ldb, start, r, mb, panels_b, packed_b.data());
    const double* columns = upper ? packed_a.data() : packed_b.data();
    // Column panel outside, row panels inside: the column panel is read
    // by every tile of its column and stays cached.
    for (int kp = 0; kp < panels_b; ++kp) {
      const double* column_panel =
          columns + static_cast<std::size_t>(kp) * r * kTile;
      const int col0 = kp * kTile;
      const int cols = std::min(kTile, mb - col0);
      const int row_panels = upper ? kp + 1 : panels_a;
      for (int jp = 0; jp < row_panels; ++jp) {
        tile_sums(r,
                  packed_a.data() + static_cast<std::size_t>(jp) * r * kTile,
                  column_panel, tile);
        const int row0 = jp * kTile;
        for (int k = 0; k < cols; ++k) {
          double* out = c + static_cast<std::ptrdiff_t>(col0 + k) * ldc;
          // Rows of C up to ma and, for the upper triangle, the diagonal.
          const int end = upper ? std::min(ma, col0 + k + 1) : ma;
          const int last = std::min(kTile, end - row0);
          for (int j = 0; j < last; ++j) out[row0 + j] += tile[k * kTile + j];
        }
      }
    }
  }
}

}  // namespace

void gram_kernel_upper(int rows, int m, const double* b, int ldb, double* c,
                       int ldc) {
  tiled_product(rows, m, b, ldb, m, b, ldb, c, ldc, true);
}

void cross_kernel(int rows, int ma, const double* a, int lda, int mb,
                  const double* b, int ldb, double* c, int ldc) {
  tiled_product(rows, ma, a, lda, mb, b, ldb, c, ldc, false);
}

void gram_blas_upper(int rows, int m, const double* b, int ldb, double* c,
                     int ldc) {
  if (rows <= 0 || m <= 0) return;
  const double one = 1.0;
  dsyrk_("U", "T", &m, &rows, &one, b, &ldb, &one, c, &ldc, 1, 1);
}

int gram_block_rows(int m) {
  const double per_row = 0.5 * static_cast<double>(m) * m;
  const double rows = 268435456.0 / (per_row > 1.0 ? per_row : 1.0);
  return static_cast<int>(std::min(1024.0, std::max(64.0, rows)));
}

GramRoute gram_route(int n, int m) {
  const double work = static_cast<double>(n) * m * m;
  if (work < kTimedWork) return GramRoute::kernel;
  static const GramRoute timed = timed_route();
  return timed;
}

void gram_upper(GramRoute route, int rows, int m, const double* b, int ldb,
                double* c, int ldc) {
  if (route == GramRoute::blas) {
    gram_blas_upper(rows, m, b, ldb, c, ldc);
  } else {
    gram_kernel_upper(rows, m, b, ldb, c, ldc);
  }
}

}  // namespace path
}  // namespace kovra
