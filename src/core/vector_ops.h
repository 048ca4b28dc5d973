// vector_ops.h: scalar rules shared by the kernels and the solvers.
#ifndef KOVRA_VECTOR_OPS_H
#define KOVRA_VECTOR_OPS_H

#include <cmath>
#include <cstddef>

namespace kovra {

// Soft-thresholding: |v| - t with the sign bit of v when that is positive,
// otherwise +0.0 (also when |v| - t is NaN). The single `d > 0` comparison
// is what sends NaN to +0.0 and keeps -0.0 out of the result for t >= 0.
inline double soft_threshold(double v, double t) {
  const double d = std::fabs(v) - t;
  return d > 0.0 ? std::copysign(d, v) : 0.0;
}

// Euclidean norm of n entries, given the plain sum of their squares already
// accumulated by the caller (usually in a pass that does other work too).
// When the plain root is 0 (every square underflowed) or infinite (a square
// overflowed) it is recomputed as m * sqrt(sum (x_i / m)^2), m the largest
// magnitude. A NaN entry makes the norm NaN, and so does an infinite one
// (Inf / Inf): callers treat a vector holding either as unusable, stopping
// the power iteration and failing the convergence test.
template <class Entry>
double norm2_from_squares(std::size_t n, double sum_of_squares, Entry entry) {
  const double plain = std::sqrt(sum_of_squares);
  if (std::isnan(plain) || (plain != 0.0 && std::isfinite(plain))) {
    return plain;
  }
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::fabs(entry(i));
    if (a > largest) largest = a;
  }
  if (largest == 0.0) return 0.0;
  double scaled = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double q = entry(i) / largest;
    scaled += q * q;
  }
  return std::sqrt(scaled) * largest;
}

// Overflow- and underflow-safe Euclidean norm of an array.
inline double norm2(const double* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return norm2_from_squares(n, sum, [x](std::size_t i) { return x[i]; });
}

}  // namespace kovra

#endif  // KOVRA_VECTOR_OPS_H
