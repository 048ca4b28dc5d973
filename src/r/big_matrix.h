// big_matrix.h: a bigmemory "big.matrix" of doubles, read where bigmemory
// keeps it (in memory, shared memory or a memory-mapped file).
//
// Only big_matrix.cpp includes bigmemory's headers (they bring Boost and a
// `using namespace std`); the rest of the interface sees a plain view.
#ifndef KOVRA_R_BIG_MATRIX_H
#define KOVRA_R_BIG_MATRIX_H

#include <cstddef>

#include "rcpp.h"

namespace kovra_r {

// n x p doubles, column-major, column j starting at data + j * ld.
struct DenseView {
  const double* data = nullptr;
  int n = 0;
  int p = 0;
  std::ptrdiff_t ld = 0;
  // Whether the values are mapped into memory (a file-backed or
  // shared-memory big.matrix): a file's pages may not be resident, and the
  // engine reads them with care past a memory cap (mapped_reads.h).
  bool mapped = false;
};

// Whether x is an S4 object of class "big.matrix" (or one derived from it).
bool is_big_matrix(SEXP x);

// The view of a big.matrix, after checking that its pointer is live, that
// it holds doubles in one block (not separated columns) and that its
// dimensions and offsets fit; otherwise an R error naming `arg`.
DenseView big_matrix_view(SEXP x, const char* arg);

// A double matrix or a big.matrix as a view; false for anything else.
bool dense_view(SEXP x, const char* arg, DenseView* out);

}  // namespace kovra_r

#endif  // KOVRA_R_BIG_MATRIX_H
