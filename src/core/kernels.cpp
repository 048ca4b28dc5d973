// kernels.cpp: the dense vector kernels offered to other packages.
//
// Plain loops in ascending index order, no BLAS and no reordering, so a
// given input always gives the same bits. They own nothing and allocate
// nothing; the caller guarantees the array lengths.
#include <cmath>
#include <cstdint>

#include "kovra_core.h"
#include "vector_ops.h"

namespace {

inline std::int64_t offset(int i, int j, int rows) {
  return static_cast<std::int64_t>(i) +
         static_cast<std::int64_t>(j) * static_cast<std::int64_t>(rows);
}

}  // namespace

extern "C" {

void kovra_gemv(const double* A, int m, int n, const double* x, double* y) {
  for (int i = 0; i < m; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += A[offset(i, j, m)] * x[j];
    y[i] = sum;
  }
}

void kovra_gemv_t(const double* A, int m, int n, const double* x,
                  double* y) {
  for (int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int i = 0; i < m; ++i) sum += A[offset(i, j, m)] * x[i];
    y[j] = sum;
  }
}

void kovra_axpy(int n, double alpha, const double* x, double* y) {
  for (int i = 0; i < n; ++i) y[i] = x[i] * alpha + y[i];
}

void kovra_scal(int n, double alpha, double* x) {
  for (int i = 0; i < n; ++i) x[i] = x[i] * alpha;
}

double kovra_dot(int n, const double* x, const double* y) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

double kovra_nrm2(int n, const double* x) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return std::sqrt(sum);
}

void kovra_soft_threshold(const double* x, double threshold, double* out,
                          int n) {
  for (int i = 0; i < n; ++i) out[i] = kovra::soft_threshold(x[i], threshold);
}

}  // extern "C"
