/* init.c: registration of the client's .Call entry points. */
#include <R_ext/Rdynload.h>

#include "apiclient.h"

/* Stringizing name keeps the name R looks up equal to the C symbol; n must be the function's SEXP
   parameter count, which .Call checks. */
#define CALLDEF(name, n) { #name, (DL_FUNC)(void (*)(void))&name, n }

static const R_CallMethodDef call_routines[] = {
    CALLDEF(apiclient_cuda_available, 0),
    CALLDEF(apiclient_gemv, 6),
    CALLDEF(apiclient_axpy, 4),
    CALLDEF(apiclient_scal, 3),
    CALLDEF(apiclient_dot, 3),
    CALLDEF(apiclient_nrm2, 2),
    CALLDEF(apiclient_soft_threshold, 5),
    CALLDEF(apiclient_ccallable, 1),
    CALLDEF(apiclient_symbol_found, 1),
    CALLDEF(apiclient_session_path, 6),
    CALLDEF(apiclient_session_load_sizes, 2),
    {NULL, NULL, 0}};

void R_init_apiclient(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
  /* With dynamic lookup off, a routine left out of the table cannot be found by its name string. */
  R_useDynamicSymbols(dll, FALSE);
}
