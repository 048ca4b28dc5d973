/* apiclient.h: the .Call entry points of the client, registered in init.c. */
#ifndef APICLIENT_H
#define APICLIENT_H

#include <Rinternals.h>

#ifdef __cplusplus
extern "C" {
#endif

/* C linkage gives the C table in init.c and the C++ definitions in session.cpp the same unmangled
   names; changing a parameter count here also means changing it in that table. */
SEXP apiclient_cuda_available(void);
SEXP apiclient_gemv(SEXP A, SEXP m, SEXP n, SEXP x, SEXP y, SEXP transpose);
SEXP apiclient_axpy(SEXP n, SEXP alpha, SEXP x, SEXP y);
SEXP apiclient_scal(SEXP n, SEXP alpha, SEXP x);
SEXP apiclient_dot(SEXP n, SEXP x, SEXP y);
SEXP apiclient_nrm2(SEXP n, SEXP x);
/* Even with in_place TRUE, out must be a double vector of at least n values. */
SEXP apiclient_soft_threshold(SEXP x, SEXP threshold, SEXP out, SEXP n,
                              SEXP in_place);
SEXP apiclient_ccallable(SEXP name);
SEXP apiclient_symbol_found(SEXP name);
/* lambda, warm_start, max_iter and tol must have equal lengths. */
SEXP apiclient_session_path(SEXP X, SEXP y, SEXP lambda, SEXP warm_start,
                            SEXP max_iter, SEXP tol);
SEXP apiclient_session_load_sizes(SEXP n, SEXP p);

#ifdef __cplusplus
}
#endif

#endif /* APICLIENT_H */
