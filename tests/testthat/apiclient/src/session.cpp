// session.cpp: one kovra session driven from C++ through the installed
// header: create, load, a sequence of fits (each cold or warm), destroy.
//
// kovra's session functions throw std::bad_alloc when memory runs out. The
// exception is caught here, in C++, and becomes an R error only after the
// session has been released and the handler has finished, so it never
// reaches a C frame and the longjmp of Rf_error skips no destructor.
#include <kovra.h>

#include <exception>
#include <new>

#include "apiclient.h"

namespace {

// The result of one fit, every output preset to NA so that a refused call
// shows it wrote nothing. Unprotected on return.
SEXP unwritten_fit(int p) {
  const char* names[] = {"status", "beta",      "iterations",
                         "objective", "converged", ""};
  SEXP fit = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(fit, 0, Rf_ScalarInteger(NA_INTEGER));
  SEXP beta = Rf_allocVector(REALSXP, p);
  SET_VECTOR_ELT(fit, 1, beta);
  for (int j = 0; j < p; ++j) REAL(beta)[j] = NA_REAL;
  SET_VECTOR_ELT(fit, 2, Rf_ScalarInteger(NA_INTEGER));
  SET_VECTOR_ELT(fit, 3, Rf_ScalarReal(NA_REAL));
  SET_VECTOR_ELT(fit, 4, Rf_ScalarInteger(NA_INTEGER));
  UNPROTECT(1);
  return fit;
}

void check_vector(SEXP x, SEXPTYPE type, R_xlen_t length, const char* what) {
  if (static_cast<SEXPTYPE>(TYPEOF(x)) != type || XLENGTH(x) != length)
    Rf_error("'%s' must be a %s vector of length %lld", what,
             Rf_type2char(type), static_cast<long long>(length));
}

}  // namespace

// Fit k = length(lambda) times; fit i uses lambda[i], warm_start[i],
// max_iter[i] and tol[i]. Returns list(load = status of the load,
// fits = list of k results, each with its status).
extern "C" SEXP apiclient_session_path(SEXP X, SEXP y, SEXP lambda,
                                       SEXP warm_start, SEXP max_iter,
                                       SEXP tol) {
  if (TYPEOF(X) != REALSXP || !Rf_isMatrix(X))
    Rf_error("'X' must be a double matrix");
  const int n = Rf_nrows(X);
  const int p = Rf_ncols(X);
  check_vector(y, REALSXP, n, "y");
  const R_xlen_t k = XLENGTH(lambda);
  check_vector(lambda, REALSXP, k, "lambda");
  check_vector(warm_start, INTSXP, k, "warm_start");
  check_vector(max_iter, INTSXP, k, "max_iter");
  check_vector(tol, REALSXP, k, "tol");

  // Every R object is made before the session, so nothing below can raise
  // an R error while the session is alive.
  const char* names[] = {"load", "fits", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP load = Rf_ScalarInteger(NA_INTEGER);
  SET_VECTOR_ELT(result, 0, load);
  SEXP fits = Rf_allocVector(VECSXP, k);
  SET_VECTOR_ELT(result, 1, fits);
  for (R_xlen_t i = 0; i < k; ++i) SET_VECTOR_ELT(fits, i, unwritten_fit(p));

  // The first call of each wrapper fetches its function from R's registry,
  // which raises an R error when kovra is not loaded. kovra registers its
  // functions together, so once create has been found the others are too.
  kovra_session_t* session = NULL;
  bool out_of_memory = false;
  try {
    session = kovra_session_create();
    INTEGER(load)[0] = kovra_session_set_data(session, REAL(X), REAL(y), n, p);
    for (R_xlen_t i = 0; i < k; ++i) {
      SEXP fit = VECTOR_ELT(fits, i);
      INTEGER(VECTOR_ELT(fit, 0))[0] = kovra_session_fit(
          session, REAL(lambda)[i], INTEGER(warm_start)[i],
          INTEGER(max_iter)[i], REAL(tol)[i], REAL(VECTOR_ELT(fit, 1)),
          INTEGER(VECTOR_ELT(fit, 2)), REAL(VECTOR_ELT(fit, 3)),
          INTEGER(VECTOR_ELT(fit, 4)));
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  kovra_session_destroy(session);
  if (out_of_memory) Rf_error("kovra ran out of memory");
  UNPROTECT(1);
  return result;
}

// Loads a 2 x 2 data set, then asks kovra_session_set_data to load an n x p
// one from the same small buffers, then fits. Sizes too large to be
// addressed must be refused (status 1) before anything is read, and sizes
// that merely exceed the memory there is must throw std::bad_alloc before
// anything is read; either way the buffers' real length never matters.
// Returns list(status = the load's status or NA, thrown = "" or the kind
// of exception, fit = status of a fit afterwards, beta = its
// coefficients).
extern "C" SEXP apiclient_session_load_sizes(SEXP n, SEXP p) {
  const int rows = Rf_asInteger(n);
  const int columns = Rf_asInteger(p);
  const char* names[] = {"status", "thrown", "fit", "beta", ""};
  SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP status = Rf_ScalarInteger(NA_INTEGER);
  SET_VECTOR_ELT(result, 0, status);
  SEXP fit = Rf_ScalarInteger(NA_INTEGER);
  SET_VECTOR_ELT(result, 2, fit);
  SEXP beta = Rf_allocVector(REALSXP, 2);
  SET_VECTOR_ELT(result, 3, beta);
  REAL(beta)[0] = REAL(beta)[1] = NA_REAL;

  const double X[4] = {3, 0, 0, 1};
  const double y[2] = {3, 1};
  const char* thrown = "";
  kovra_session_t* session = NULL;
  try {
    session = kovra_session_create();
    kovra_session_set_data(session, X, y, 2, 2);
    try {
      INTEGER(status)[0] = kovra_session_set_data(session, X, y, rows, columns);
    } catch (const std::bad_alloc&) {
      thrown = "std::bad_alloc";
    } catch (const std::exception&) {
      thrown = "another std::exception";
    }
    int iterations = 0, converged = 0;
    double objective = 0.0;
    INTEGER(fit)[0] = kovra_session_fit(session, 0.5, 0, 1000, 1e-8,
                                        REAL(beta), &iterations, &objective,
                                        &converged);
  } catch (...) {
    thrown = "an exception outside the load";
  }
  kovra_session_destroy(session);
  SET_VECTOR_ELT(result, 1, Rf_mkString(thrown));
  UNPROTECT(1);
  return result;
}
