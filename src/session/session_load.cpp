// session_load.cpp: copying a data set into a session.
#include <cstddef>

#include "kovra_core.h"
#include "lipschitz.h"
#include "session_record.h"

extern "C" kovra_status kovra_session_set_data(kovra_session_t* session,
                                               const double* X,
                                               const double* y, int n,
                                               int p) {
  if (session == nullptr || X == nullptr || y == nullptr || n <= 0 ||
      p <= 0) {
    return 1;
  }
  // A copy that could not even be addressed (more doubles than a vector
  // can hold, or n * p beyond size_t on a 32-bit system) is refused like
  // any other impossible argument, before anything changes; assign()
  // would throw std::length_error. Sizes below that limit may still be
  // more than the memory there is: that is std::bad_alloc, from the copies
  // below, the only exception this function lets out.
  const std::size_t rows = static_cast<std::size_t>(n);
  const std::size_t columns = static_cast<std::size_t>(p);
  if (columns > session->x.max_size() / rows) return 1;
  const std::size_t count = rows * columns;

  // The copies below may throw std::bad_alloc after x has been replaced but
  // before n, p and the constants describe it. Dropping both flags first
  // means such a record holds no data: every fit is refused until a load
  // completes, and nothing reads x, y or beta with stale sizes.
  session->has_data = false;
  session->has_beta = false;

  session->x.assign(X, X + count);  // reuses the storage when large enough
  session->y.assign(y, y + n);
  session->n = n;
  session->p = p;

  const double mu = kovra::estimate_max_eigenvalue(session->x.data(), n, p);
  const kovra::StepConstants constants = kovra::step_constants(mu, n);
  session->lipschitz = constants.lipschitz;
  session->step_size = constants.step_size;
  session->has_data = true;  // has_beta stays false: beta fits other data
  return 0;
}
