// session_fit.h: a session fit with a stop check, for the R glue.
// Internal: the C interface's kovra_session_fit is this function with a
// StopCheck that never stops.
#ifndef KOVRA_SESSION_FIT_H
#define KOVRA_SESSION_FIT_H

#include "kovra_core.h"
#include "stop_check.h"

namespace kovra {

// As kovra_session_fit, asking `stop` between iterations. Returns
// kStatusStopped when `stop` asked to stop: nothing is written and the
// session keeps its data and the coefficients of its last finished fit.
kovra_status session_fit(kovra_session_t* session, double lambda,
                         int warm_start, int max_iter, double tol,
                         double* beta_out, int* iterations, double* objective,
                         int* converged, const StopCheck& stop);

}  // namespace kovra

#endif  // KOVRA_SESSION_FIT_H
