// rcpp.h: how the R interface includes Rcpp.
//
// Rcpp's routine table casts R's generic DL_FUNC to each routine's own type,
// which GCC's -Wextra reports as -Wcast-function-type once per routine used.
// The casts are Rcpp's and correct for R's registry, so that one warning is
// silenced for Rcpp's headers alone; everything else stays warned.
#ifndef KOVRA_RCPP_H
#define KOVRA_RCPP_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
#endif

#include <Rcpp.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // KOVRA_RCPP_H
