// entry_points.h: the R-facing functions behind the registered .Call
// routines (see call_routines.cpp for the wrappers, init.cpp for the table).
#ifndef KOVRA_ENTRY_POINTS_H
#define KOVRA_ENTRY_POINTS_H

#include "rcpp.h"

Rcpp::List lasso_fista_cpp(Rcpp::NumericMatrix X, Rcpp::NumericVector y,
                           double lambda, int max_iter, double tol);
bool cuda_available_cpp();
void pool_shutdown_cpp();

SEXP session_create_cpp();
void session_set_data_cpp(SEXP session, Rcpp::NumericMatrix X,
                          Rcpp::NumericVector y);
Rcpp::List session_fit_cpp(SEXP session, double lambda, int warm_start,
                           int max_iter, double tol);
void session_destroy_cpp(SEXP session);

#endif  // KOVRA_ENTRY_POINTS_H
