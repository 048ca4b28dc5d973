// cholesky.h: a small dense Cholesky factorisation and solve, for the
// unpenalised columns of the certificate and the Newton step on a support.
#ifndef KOVRA_PATH_CHOLESKY_H
#define KOVRA_PATH_CHOLESKY_H

#include <vector>

namespace kovra {
namespace path {

// In-place lower Cholesky factor of a k x k symmetric matrix (column-major).
// A pivot that vanishes (collinear columns) is replaced by a tiny ridge;
// returns false when that happened.
bool cholesky(std::vector<double>& a, int k);

// Solves L L' x = b with the factor of cholesky(), in place.
void cholesky_solve(const std::vector<double>& f, int k, double* b);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_CHOLESKY_H
