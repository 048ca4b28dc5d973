// result_list.h: the list every fit returns to R.
#ifndef KOVRA_RESULT_LIST_H
#define KOVRA_RESULT_LIST_H

#include "rcpp.h"

// list(beta, iterations, objective, converged, cuda), in that order, with
// names and no other attribute. `beta` is put in the list as it is, so the
// vector the core wrote into is the one R receives.
Rcpp::List make_result_list(Rcpp::NumericVector beta, int iterations,
                            double objective, int converged);

#endif  // KOVRA_RESULT_LIST_H
