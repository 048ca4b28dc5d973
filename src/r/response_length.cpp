// response_length.cpp: the check that keeps the core inside y.
#include "response_length.h"

void check_response_length(const Rcpp::NumericMatrix& X,
                           const Rcpp::NumericVector& y) {
  const R_xlen_t rows = X.nrow();
  if (y.size() != rows) {
    Rcpp::stop("'y' has %d values but 'X' has %d rows; give one response "
               "value per row of 'X'",
               static_cast<long long>(y.size()), static_cast<long long>(rows));
  }
}
