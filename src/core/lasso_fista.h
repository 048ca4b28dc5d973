// lasso_fista.h: the one-shot solver with a stop check, for the R glue.
// Internal: the C interface's kovra_lasso_fista is this function with a
// StopCheck that never stops.
#ifndef KOVRA_LASSO_FISTA_H
#define KOVRA_LASSO_FISTA_H

#include "kovra_core.h"
#include "stop_check.h"

namespace kovra {

// As kovra_lasso_fista, asking `stop` during the eigenvalue estimate and
// between iterations. Returns kStatusStopped, with nothing written, when
// `stop` asked to stop.
kovra_status lasso_fista(const double* X, const double* y, int n, int p,
                         double lambda, int max_iter, double tol,
                         double* beta, int* iterations, double* objective,
                         int* converged, const StopCheck& stop);

}  // namespace kovra

#endif  // KOVRA_LASSO_FISTA_H
