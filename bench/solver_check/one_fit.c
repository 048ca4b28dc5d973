/* one_fit.c N P MAX_ITER: one call of kovra_lasso_fista on a fixed random
 * problem with tol 1e-300, for inspection under valgrind or gdb (no shim,
 * no other work, so whole-program counts belong to the fit). */
#include <stdio.h>
#include <stdlib.h>

#include "kovra_core.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int n = atoi(argv[1]), p = atoi(argv[2]), max_iter = atoi(argv[3]);
  double* X = malloc(sizeof(double) * n * p);
  double* y = malloc(sizeof(double) * n);
  double* beta = malloc(sizeof(double) * p);
  unsigned long long s = 12345;
  for (long i = 0; i < (long)n * p; i++) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    X[i] = (double)(s >> 11) / 9007199254740992.0 - 0.5;
  }
  for (int i = 0; i < n; i++) y[i] = X[i] + X[i + n] + 0.1 * X[i + 2 * n];
  int it, conv;
  double obj;
  kovra_lasso_fista(X, y, n, p, 0.001, max_iter, 1e-300, beta, &it, &obj,
                    &conv);
  printf("iterations %d converged %d\n", it, conv);
  free(X);
  free(y);
  free(beta);
  return 0;
}
