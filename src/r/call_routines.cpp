// call_routines.cpp: the .Call wrappers of the R-facing functions.
//
// Written by hand in the form Rcpp::compileAttributes() generates (it does
// not scan src/ subfolders, and skips registration when R_init_kovra exists):
// BEGIN_RCPP caches `stop` and catches every exception, RNGScope brackets
// the call, input_parameter converts each argument with Rcpp::as, and
// END_RCPP turns an exception into an R error condition.
#include "rcpp.h"

#include "entry_points.h"

// Carries R calls over to the C++ functions of the lasso solver, the CUDA query, the session and
// the pool. Arguments arrive as SEXPs, are converted as the C++ function is called, and its value
// goes back through Rcpp::wrap, or as NULL where it returns nothing. The wrappers keep no state
// between calls; what a session holds travels in the SEXP that R passes back in.
extern "C" SEXP _kovra_lasso_fista_cpp(SEXP XSEXP, SEXP ySEXP,
                                       SEXP lambdaSEXP, SEXP max_iterSEXP,
                                       SEXP tolSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  // Declared after the result so that it is destroyed first: its destructor writes the random
  // state back to R, which can allocate, and the result must still be protected then.
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type X(XSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type y(ySEXP);
  Rcpp::traits::input_parameter<double>::type lambda(lambdaSEXP);
  Rcpp::traits::input_parameter<int>::type max_iter(max_iterSEXP);
  Rcpp::traits::input_parameter<double>::type tol(tolSEXP);
  // The by-value parameters convert here, inside the try block, so a vector of length 2 for lambda
  // becomes an R error.
  rcpp_result_gen = Rcpp::wrap(lasso_fista_cpp(X, y, lambda, max_iter, tol));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _kovra_cuda_available_cpp() {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = Rcpp::wrap(cuda_available_cpp());
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _kovra_session_create_cpp() {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  rcpp_result_gen = Rcpp::wrap(session_create_cpp());
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _kovra_session_set_data_cpp(SEXP sessionSEXP, SEXP XSEXP,
                                            SEXP ySEXP) {
  BEGIN_RCPP
  Rcpp::RNGScope rcpp_rngScope_gen;
  // A SEXP parameter passes through unconverted, so the function gets the very object R holds.
  Rcpp::traits::input_parameter<SEXP>::type session(sessionSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type X(XSEXP);
  Rcpp::traits::input_parameter<Rcpp::NumericVector>::type y(ySEXP);
  session_set_data_cpp(session, X, y);
  return R_NilValue;
  END_RCPP
}

extern "C" SEXP _kovra_session_fit_cpp(SEXP sessionSEXP, SEXP lambdaSEXP,
                                       SEXP warm_startSEXP,
                                       SEXP max_iterSEXP, SEXP tolSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<SEXP>::type session(sessionSEXP);
  Rcpp::traits::input_parameter<double>::type lambda(lambdaSEXP);
  // As an int, a logical from R arrives as 0 or 1.
  Rcpp::traits::input_parameter<int>::type warm_start(warm_startSEXP);
  Rcpp::traits::input_parameter<int>::type max_iter(max_iterSEXP);
  Rcpp::traits::input_parameter<double>::type tol(tolSEXP);
  rcpp_result_gen = Rcpp::wrap(
      session_fit_cpp(session, lambda, warm_start, max_iter, tol));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _kovra_session_destroy_cpp(SEXP sessionSEXP) {
  BEGIN_RCPP
  Rcpp::RNGScope rcpp_rngScope_gen;
  Rcpp::traits::input_parameter<SEXP>::type session(sessionSEXP);
  session_destroy_cpp(session);
  return R_NilValue;
  END_RCPP
}

extern "C" SEXP _kovra_pool_shutdown_cpp() {
  BEGIN_RCPP
  Rcpp::RNGScope rcpp_rngScope_gen;
  pool_shutdown_cpp();
  // R_NilValue is never collected, so no protecting result object is needed.
  return R_NilValue;
  END_RCPP
}
