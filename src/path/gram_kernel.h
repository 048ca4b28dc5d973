// gram_kernel.h: the rank-k update C += B'B behind DenseDesign::gram(), and
// the product C += A'B behind DenseDesign::cross().
//
// The Gram of a dense design is formed once per path and, on a large
// design, costs more than the rest of the path. The BLAS routine dsyrk does
// the update, but the reference BLAS R ships with runs it as one dot product
// per entry, well below what the processor can do; an optimised BLAS
// (OpenBLAS, MKL) is faster still than the kernel here. So both are kept and
// the faster one is chosen once per process by timing both on a small block.
#ifndef KOVRA_PATH_GRAM_KERNEL_H
#define KOVRA_PATH_GRAM_KERNEL_H

namespace kovra {
namespace path {

// Adds B'B to the upper triangle (row index <= column index) of C, for B
// column-major rows x m with leading dimension ldb >= rows and C
// column-major m x m with leading dimension ldc >= m. The lower triangle of
// C is not read or written. Plain C++: register tiles of 4 x 4 sums over
// packed slices of rows, which the compiler vectorises at -O2.
void gram_kernel_upper(int rows, int m, const double* b, int ldb, double* c,
                       int ldc);

// C += A'B for A (rows x ma, leading dimension lda) and B (rows x mb,
// leading dimension ldb), C column-major ma x mb with leading dimension
// ldc >= ma: the same tiles over the same packed slices, every tile this
// time. For the cross products of columns joining a cached Gram with those
// already in it.
void cross_kernel(int rows, int ma, const double* a, int lda, int mb,
                  const double* b, int ldb, double* c, int ldc);

// The same update by the BLAS (dsyrk).
void gram_blas_upper(int rows, int m, const double* b, int ldb, double* c,
                     int ldc);

// Rows per rank-k update of a Gram of m columns: 1024, fewer for a wide
// block, so that one update stays near 2^28 multiply-adds (a fraction of a
// second) and a request to stop is heard between two of them.
int gram_block_rows(int m);

enum class GramRoute { kernel, blas };

// The route for the Gram of m columns over n rows. Small Grams take the
// kernel outright; larger ones take whichever route was faster on a
// 256 x 128 block, timed the first time such a Gram is formed and kept for
// the rest of the process. Not thread-safe: the engine runs on one thread.
GramRoute gram_route(int n, int m);

// gram_kernel_upper() or gram_blas_upper(), as route says.
void gram_upper(GramRoute route, int rows, int m, const double* b, int ldb,
                double* c, int ldc);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_GRAM_KERNEL_H
