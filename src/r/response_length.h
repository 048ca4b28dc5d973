// response_length.h: the check that keeps the core inside y.
#ifndef KOVRA_RESPONSE_LENGTH_H
#define KOVRA_RESPONSE_LENGTH_H

#include "rcpp.h"

// The core reads exactly one value of y per row of X and cannot see y's
// length; raise an R error before it runs when they differ.
void check_response_length(const Rcpp::NumericMatrix& X,
                           const Rcpp::NumericVector& y);

#endif  // KOVRA_RESPONSE_LENGTH_H
