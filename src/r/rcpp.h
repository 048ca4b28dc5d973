// rcpp.h: how the R interface includes Rcpp, in one place.
//
// Rcpp's own headers (Rcpp/routines.h) cast R's generic DL_FUNC to the type
// of each Rcpp routine they fetch, which GCC's -Wextra reports as
// -Wcast-function-type. The casts are Rcpp's and correct for R's registry;
// the warning is not part of -Wall, the set CRAN and R's defaults use, and
// kovra's strict build (tools/test-check.sh) turns that one warning off
// on its command line rather than here.
#ifndef KOVRA_RCPP_H
#define KOVRA_RCPP_H

#include <Rcpp.h>

#endif  // KOVRA_RCPP_H
