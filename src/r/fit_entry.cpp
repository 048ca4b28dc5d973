// fit_entry.cpp: the one-shot fit and the capability routines for R.
#include "rcpp.h"

#include "entry_points.h"
#include "interrupt.h"
#include "kovra_core.h"
#include "lasso_fista.h"
#include "response_length.h"
#include "result_list.h"

// Runs a single lasso fit with no session kept: once y's length matches X, the core writes its
// coefficients directly into a fresh R vector, which goes back in the result list.
Rcpp::List lasso_fista_cpp(Rcpp::NumericMatrix X, Rcpp::NumericVector y,
                           double lambda, int max_iter, double tol) {
  check_response_length(X, y);
  const int n = X.nrow();
  const int p = X.ncol();
  Rcpp::NumericVector beta(p);  // zero-filled
  int iterations = 0;
  double objective = 0.0;
  int converged = 0;
  InterruptPoll interrupt;
  const kovra_status status = kovra::lasso_fista(
      X.begin(), y.begin(), n, p, lambda, max_iter, tol, beta.begin(),
      &iterations, &objective, &converged, interrupt.stop_check());
  // Comes before the status test, so that Ctrl-C surfaces as R's interrupt condition, whatever
  // status the stopped loop returned.
  interrupt.raise_if_interrupted();
  if (status != 0) Rcpp::stop("kovra_lasso_fista failed (code %d)", status);
  return make_result_list(beta, iterations, objective, converged);
}

bool cuda_available_cpp() { return kovra_cuda_available() != 0; }

void pool_shutdown_cpp() { kovra_pool_shutdown(); }
