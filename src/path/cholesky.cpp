// cholesky.cpp: see cholesky.h.
#include "cholesky.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kovra {
namespace path {

bool cholesky(std::vector<double>& a, int k) {
  double largest = 0.0;
  for (int i = 0; i < k; ++i) {
    largest = std::max(largest, a[static_cast<std::size_t>(i) * k + i]);
  }
  // The pivot floor scales with the largest diagonal entry, so a largest entry of 4 gives 4e-12;
  // the 1e-300 keeps it positive for an all-zero matrix.
  const double floor = largest * 1e-12 + 1e-300;
  bool exact = true;
  for (int j = 0; j < k; ++j) {
    double* cj = a.data() + static_cast<std::size_t>(j) * k;
    double d = cj[j];
    // Left-looking: column j minus its products with the earlier columns.
    for (int l = 0; l < j; ++l) {
      const double* cl = a.data() + static_cast<std::size_t>(l) * k;
      const double f = cl[j];
      if (f == 0.0) continue;
      // Starting at the diagonal leaves the strict upper triangle with its input values;
      // cholesky_solve() never reads it.
      for (int i = j; i < k; ++i) cj[i] -= f * cl[i];
    }
    d = cj[j];
    // Written so that a NaN pivot also takes the floor.
    if (!(d > floor)) {
      d = floor;
      exact = false;
    }
    d = std::sqrt(d);
    cj[j] = d;
    for (int i = j + 1; i < k; ++i) cj[i] /= d;
  }
  return exact;
}

void cholesky_solve(const std::vector<double>& f, int k, double* b) {
  for (int i = 0; i < k; ++i) {
    const double* ci = f.data() + static_cast<std::size_t>(i) * k;
    b[i] /= ci[i];
    const double bi = b[i];
    for (int l = i + 1; l < k; ++l) b[l] -= ci[l] * bi;
  }
  // Back substitution with L': its row i is column i of L, so both passes read contiguous memory.
  for (int i = k - 1; i >= 0; --i) {
    const double* ci = f.data() + static_cast<std::size_t>(i) * k;
    double s = b[i];
    for (int l = i + 1; l < k; ++l) s -= ci[l] * b[l];
    b[i] = s / ci[i];
  }
}

}  // namespace path
}  // namespace kovra
