// result_list.cpp: the list every fit returns to R.
#include "result_list.h"

#include "kovra_core.h"

// Packs one fit's outputs for R; `cuda` is asked of the core at this moment and tells
// availability, not what the fit used.
Rcpp::List make_result_list(Rcpp::NumericVector beta, int iterations,
                            double objective, int converged) {
  return Rcpp::List::create(
      Rcpp::Named("beta") = beta,
      Rcpp::Named("iterations") = iterations,
      Rcpp::Named("objective") = objective,
      Rcpp::Named("converged") = converged != 0,
      Rcpp::Named("cuda") = kovra_cuda_available() != 0);
}
