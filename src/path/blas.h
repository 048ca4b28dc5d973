// blas.h: the few BLAS routines the engine calls, declared for C++.
//
// Fortran BLAS takes every argument by reference and, for each character
// argument, a hidden length at the end.
#ifndef KOVRA_PATH_BLAS_H
#define KOVRA_PATH_BLAS_H

#include <cstddef>

extern "C" {
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda,
            const double* beta, double* c, const int* ldc, std::size_t,
            std::size_t);
void dgemv_(const char* trans, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t);
}

#endif  // KOVRA_PATH_BLAS_H
