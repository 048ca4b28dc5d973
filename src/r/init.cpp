// init.cpp: what R and other packages see when the library is loaded.
//
// Two tables in their documented order: the .Call routines R code reaches,
// and the C functions registered for other packages under "kovra". The
// installed header inst/include/kovra.h fetches the same twelve names; keep
// the two lists in step.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "kovra_core.h"

// Routines of every arity are stored as DL_FUNC; the detour through the
// generic void (*)(void) is the cast compilers accept without a warning.
namespace {
template <class F>
DL_FUNC as_dl_func(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}
}  // namespace

extern "C" {

SEXP _kovra_lasso_fista_cpp(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _kovra_cuda_available_cpp();
SEXP _kovra_session_create_cpp();
SEXP _kovra_session_set_data_cpp(SEXP, SEXP, SEXP);
SEXP _kovra_session_fit_cpp(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _kovra_session_destroy_cpp(SEXP);
SEXP _kovra_pool_shutdown_cpp();
SEXP _kovra_engine_path(SEXP);
SEXP _kovra_column_ranges(SEXP);
SEXP _kovra_dense_columns(SEXP);
SEXP _kovra_engine_gram(SEXP);
SEXP _kovra_engine_gram_pays(SEXP);
SEXP _kovra_big_matrix_check(SEXP);
SEXP _kovra_big_matrix_scan(SEXP);
SEXP _kovra_big_matrix_product(SEXP);

#define CALLDEF(name, n) \
  { #name, as_dl_func(&name), n }

static const R_CallMethodDef call_routines[] = {
    CALLDEF(_kovra_lasso_fista_cpp, 5),
    CALLDEF(_kovra_cuda_available_cpp, 0),
    CALLDEF(_kovra_session_create_cpp, 0),
    CALLDEF(_kovra_session_set_data_cpp, 3),
    CALLDEF(_kovra_session_fit_cpp, 5),
    CALLDEF(_kovra_session_destroy_cpp, 1),
    CALLDEF(_kovra_pool_shutdown_cpp, 0),
    {nullptr, nullptr, 0}};

// The path engine takes many arguments; .External hands them over as one
// list. Its table is kept apart so that the .Call table above stays as it
// is for every caller of those routines.
#define EXTDEF(name, n) \
  { #name, as_dl_func(&name), n }

static const R_ExternalMethodDef external_routines[] = {
    EXTDEF(_kovra_engine_path, -1),
    EXTDEF(_kovra_column_ranges, 1),
    EXTDEF(_kovra_dense_columns, 2),
    EXTDEF(_kovra_engine_gram, 2),
    EXTDEF(_kovra_engine_gram_pays, 2),
    EXTDEF(_kovra_big_matrix_check, 2),
    EXTDEF(_kovra_big_matrix_scan, 2),
    EXTDEF(_kovra_big_matrix_product, 4),
    {nullptr, nullptr, 0}};

#define CCALLABLE(name) \
  R_RegisterCCallable("kovra", #name, as_dl_func(&name))

void kovra_init_ccallables(DllInfo* /* dll */) {
  // Kernels and capability.
  CCALLABLE(kovra_cuda_available);
  CCALLABLE(kovra_gemv);
  CCALLABLE(kovra_gemv_t);
  CCALLABLE(kovra_axpy);
  CCALLABLE(kovra_scal);
  CCALLABLE(kovra_dot);
  CCALLABLE(kovra_nrm2);
  CCALLABLE(kovra_soft_threshold);
  // Fitting sessions.
  CCALLABLE(kovra_session_create);
  CCALLABLE(kovra_session_set_data);
  CCALLABLE(kovra_session_fit);
  CCALLABLE(kovra_session_destroy);
}

void R_init_kovra(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr,
                     external_routines);
  R_useDynamicSymbols(dll, FALSE);
  kovra_init_ccallables(dll);
}

}  // extern "C"
