// session_fit.cpp: fitting the lasso on a session's data, warm or cold.
#include "session_fit.h"

#include <algorithm>

#include "fista.h"
#include "session_record.h"

namespace kovra {

kovra_status session_fit(kovra_session_t* session, double lambda,
                         int warm_start, int max_iter, double tol,
                         double* beta_out, int* iterations, double* objective,
                         int* converged, const StopCheck& stop) {
  // Null scalar outputs are refused too: other packages call this through
  // the C-callable registry, and a refusal is better than a crash.
  if (session == nullptr || beta_out == nullptr || iterations == nullptr ||
      objective == nullptr || converged == nullptr || lambda < 0.0 ||
      max_iter <= 0 || !(tol > 0.0) || !session->has_data) {
    return 1;
  }

  const int n = session->n;
  const int p = session->p;
  const arma::mat X(session->x.data(), n, p, false, true);
  const arma::vec y(session->y.data(), n, false, true);

  const bool warm = warm_start != 0 && session->has_beta;
  arma::vec coefficients(p, arma::fill::zeros);
  if (warm) {
    std::copy(session->beta.begin(), session->beta.begin() + p,
              coefficients.begin());
  }

  FistaSettings settings;
  settings.step = session->step_size;
  settings.threshold = lambda / session->lipschitz;
  settings.lambda = lambda;
  settings.lipschitz = session->lipschitz;
  settings.max_iter = max_iter;
  settings.tol = tol;
  settings.first_tested_iteration = warm ? 2 : 1;
  const FistaOutcome outcome = run_fista(X, y, settings, coefficients, stop);
  // An abandoned fit is not a solution: the next warm start begins from
  // the last finished one.
  if (outcome.stopped) return kStatusStopped;

  std::copy(coefficients.begin(), coefficients.end(), beta_out);
  *objective = outcome.objective;
  *iterations = outcome.iterations;
  *converged = outcome.converged ? 1 : 0;

  // Store-back last: assign() obtains any new storage before releasing the
  // old, so a failure here leaves beta and has_beta as they were.
  session->beta.assign(coefficients.begin(), coefficients.end());
  session->has_beta = true;
  return 0;
}

}  // namespace kovra

extern "C" kovra_status kovra_session_fit(kovra_session_t* session,
                                          double lambda, int warm_start,
                                          int max_iter, double tol,
                                          double* beta_out, int* iterations,
                                          double* objective,
                                          int* converged) {
  return kovra::session_fit(session, lambda, warm_start, max_iter, tol,
                            beta_out, iterations, objective, converged,
                            kovra::StopCheck());
}
