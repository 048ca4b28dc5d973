// linalg.h: the one Armadillo configuration of the whole library.
//
// Every file of the core and of the sessions includes Armadillo through this
// header and never directly, so the package build and the stand-alone core
// tests compile the same configuration:
//  - 64-bit element counts: an n x p matrix of int sizes may hold more than
//    2^31 - 1 (or 2^32) values;
//  - products go to the BLAS the library is linked with (R's, in the
//    package), never to Armadillo's own wrapper library;
//  - nothing is printed: errors surface as exceptions only.
#ifndef KOVRA_LINALG_H
#define KOVRA_LINALG_H

#ifndef ARMA_64BIT_WORD
#define ARMA_64BIT_WORD 1
#endif
#define ARMA_DONT_USE_WRAPPER
#define ARMA_USE_BLAS
#define ARMA_USE_LAPACK
#define ARMA_DONT_USE_OPENMP
#define ARMA_DONT_PRINT_EXCEPTIONS
#undef ARMA_WARN_LEVEL
#define ARMA_WARN_LEVEL 0

#include <armadillo>

// Callers wrap caller-owned memory without copying it, in place:
//   const arma::mat X(const_cast<double*>(data), n, p, false, true);
// (Armadillo's wrapping constructor takes a non-const pointer; the object is
// const, so the memory is never written.)

#endif  // KOVRA_LINALG_H
